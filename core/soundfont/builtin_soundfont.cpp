#include "core/soundfont/builtin_soundfont.hpp"

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace doskel::core {
namespace {

// A4 at 44,000 Hz is exactly 100 samples a period, so the loop is seamless.
constexpr std::uint32_t kRate = 44000;
constexpr std::uint8_t kRootKey = 69;
constexpr std::uint32_t kPeriod = 100;
constexpr std::uint32_t kLoopStart = 48;
constexpr std::uint32_t kFrames = 7448;  // kLoopStart + 74 periods
constexpr std::uint32_t kZeroTail = 46;  // the format asks for at least 46 silent samples

class Writer {
 public:
  void u8(std::uint8_t v) { bytes.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) {
    u8(v & 0xff);
    u8(v >> 8);
  }
  void u32(std::uint32_t v) {
    u16(v & 0xffff);
    u16(v >> 16);
  }
  void tag(std::string_view four) { bytes.append(four); }
  void fixed(std::string_view text, std::size_t size) {
    std::string field(text.substr(0, size));
    field.resize(size, '\0');
    bytes += field;
  }
  // A chunk whose body `fill` writes; its size is patched in afterwards.
  template <class Fill>
  void chunk(std::string_view id, Fill fill) {
    tag(id);
    const std::size_t at = bytes.size();
    u32(0);
    fill();
    const auto size = static_cast<std::uint32_t>(bytes.size() - at - 4);
    for (int i = 0; i < 4; ++i)
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xff);
    if (size % 2) u8(0);
  }
  template <class Fill>
  void list(std::string_view type, Fill fill) {
    chunk("LIST", [&] {
      tag(type);
      fill();
    });
  }
  std::string bytes;
};

std::int16_t wave_sample(std::uint32_t frame) {
  const double x = 2 * std::numbers::pi * (frame % kPeriod) / kPeriod;
  const double v =
      0.55 * std::sin(x) + 0.22 * std::sin(2 * x) + 0.1 * std::sin(3 * x) + 0.05 * std::sin(5 * x);
  return static_cast<std::int16_t>(std::lround(v * 30000));
}

std::string build() {
  Writer w;
  w.chunk("RIFF", [&] {
    w.tag("sfbk");
    w.list("INFO", [&] {
      w.chunk("ifil", [&] {
        w.u16(2);
        w.u16(1);
      });
      w.chunk("isng", [&] { w.fixed("EMU8000", 8); });
      w.chunk("INAM", [&] { w.fixed("Super Small", 12); });
    });
    w.list("sdta", [&] {
      w.chunk("smpl", [&] {
        for (std::uint32_t i = 0; i < kFrames; ++i) w.u16(static_cast<std::uint16_t>(wave_sample(i)));
        for (std::uint32_t i = 0; i < kZeroTail; ++i) w.u16(0);
      });
    });
    w.list("pdta", [&] {
      auto preset = [&](std::string_view name, std::uint16_t bag) {
        w.fixed(name, 20);
        w.u16(0);  // preset number
        w.u16(0);  // bank
        w.u16(bag);
        w.u32(0);
        w.u32(0);
        w.u32(0);
      };
      w.chunk("phdr", [&] {
        preset("Super Small", 0);
        preset("EOP", 1);
      });
      w.chunk("pbag", [&] {
        w.u16(0), w.u16(0);
        w.u16(1), w.u16(0);
      });
      w.chunk("pmod", [&] { w.fixed("", 10); });
      w.chunk("pgen", [&] {
        w.u16(41), w.u16(0);  // instrument 0
        w.u16(0), w.u16(0);
      });
      w.chunk("inst", [&] {
        w.fixed("Super Small", 20), w.u16(0);
        w.fixed("EOI", 20), w.u16(1);
      });
      w.chunk("ibag", [&] {
        w.u16(0), w.u16(0);
        w.u16(2), w.u16(0);
      });
      w.chunk("imod", [&] { w.fixed("", 10); });
      w.chunk("igen", [&] {
        w.u16(54), w.u16(1);  // loop continuously
        w.u16(53), w.u16(0);  // sample 0, the last generator of a zone
        w.u16(0), w.u16(0);
      });
      w.chunk("shdr", [&] {
        w.fixed("Super Small", 20);
        w.u32(0);
        w.u32(kFrames);
        w.u32(kLoopStart);
        w.u32(kFrames);
        w.u32(kRate);
        w.u8(kRootKey);
        w.u8(0);
        w.u16(0);
        w.u16(1);  // mono
        w.fixed("EOS", 46);
      });
    });
  });
  return std::move(w.bytes);
}

}  // namespace

std::string_view builtin_soundfont() {
  static const std::string bytes = build();
  return bytes;
}

const SoundFontEntry& builtin_soundfont_entry() {
  static const SoundFontEntry entry{std::string(kBuiltinSoundFontId), "Super Small", "Doskel", "CC0-1.0"};
  return entry;
}

}  // namespace doskel::core
