/*
 * Writes and reads icon files whose pictures are PNG data, with numbers stored low byte first. The
 * writer puts down the header, then one entry per picture with the place its data will have, then
 * the data in the same order. The reader checks the count and each entry's range before it copies
 * a picture out, and gives up on the whole file at the first bad entry.
 */
#include "app/desktop/windows/ico_file.hpp"

#include "app/desktop/windows/png_header.hpp"

namespace doskel::app {
namespace {

constexpr std::size_t kHeader = 6;
constexpr std::size_t kEntry = 16;

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Does no bounds check: the caller has to know that at + 1 is inside. The unsigned cast keeps a
// byte such as 0xff from sign-extending over the other bits.
std::uint32_t get16(std::string_view in, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(in[at])) |
         std::uint32_t(static_cast<unsigned char>(in[at + 1])) << 8;
}

std::uint32_t get32(std::string_view in, std::size_t at) { return get16(in, at) | get16(in, at + 2) << 16; }

}  // namespace

Result<std::string> build_ico(std::span<const IcoPicture> pictures) {
  if (pictures.size() > 0xffff) return fail("too many pictures for one icon");
  std::string out;
  put16(out, 0);  // reserved
  put16(out, 1);  // an icon, not a cursor
  put16(out, static_cast<std::uint32_t>(pictures.size()));
  // Picture data starts after all the entries: with two pictures at 6 + 2 * 16 = 38, and if the
  // first has 100 bytes, the second starts at 138.
  std::uint64_t offset = kHeader + kEntry * pictures.size();
  for (const IcoPicture& p : pictures) {
    if (p.width == 0 || p.height == 0 || p.width > 256 || p.height > 256)
      return fail("an icon picture must be 1 to 256 pixels in each direction");
    if (offset + p.png.size() > 0xffffffffu) return fail("the icon is too large");
    // 256 is written as 0: the field is one byte.
    out.push_back(static_cast<char>(p.width & 0xff));
    out.push_back(static_cast<char>(p.height & 0xff));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // colour planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(p.png.size()));
    put32(out, static_cast<std::uint32_t>(offset));
    offset += p.png.size();
  }
  for (const IcoPicture& p : pictures) out += p.png;
  return out;
}

Result<std::vector<IcoPicture>> read_ico(std::string_view bytes) {
  if (bytes.size() < kHeader || get16(bytes, 0) != 0 || get16(bytes, 2) != 1) return fail("not an icon file");
  const std::size_t count = get16(bytes, 4);
  if (count == 0) return fail("the icon holds no picture");
  if (count > kMaxIcoPictures) return fail("the icon holds too many pictures");
  if (bytes.size() < kHeader + kEntry * count) return fail("the icon file is cut short");
  std::vector<IcoPicture> out;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = kHeader + kEntry * i;
    const std::uint64_t size = get32(bytes, at + 8);
    const std::uint64_t offset = get32(bytes, at + 12);
    // Both are 64-bit, so the sum of two 32-bit fields cannot wrap round and pass.
    if (offset + size > bytes.size()) return fail("the icon file is cut short");
    total += size;
    // The running total keeps the copies made below from adding up to more than the file's own
    // size.
    if (offset < kHeader + kEntry * count || total > bytes.size()) return fail("the icon's pictures overlap");
    std::string_view png = bytes.substr(offset, size);
    if (!png.starts_with(kPngSignature)) return fail("an icon picture is not stored as PNG");
    // A stored 0 stands for 256, so a side comes out as 1 to 256. It is taken from the entry, not
    // from the PNG's own header.
    const auto side = [&](std::size_t field) {
      const auto v = static_cast<unsigned char>(bytes[at + field]);
      return v == 0 ? 256u : std::uint32_t(v);
    };
    out.push_back({side(0), side(1), std::string(png)});
  }
  return out;
}

}  // namespace doskel::app
