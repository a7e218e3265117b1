// FreeXL sets aside room for every cell of a sheet's declared dimensions,
// and for every string the string table declares, when it opens a file: a
// few kilobytes of xls can make it take gigabytes. So the workbook stream is
// found in the compound file and its records are read for those two counts
// before FreeXL sees the bytes.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/tabular/tabular_read.hpp"

namespace doskel::tabular::detail {
namespace {

std::uint32_t cfb16(std::string_view bytes, std::size_t at) {
  return std::uint32_t(std::uint8_t(bytes[at])) | std::uint32_t(std::uint8_t(bytes[at + 1])) << 8;
}
std::uint32_t cfb32(std::string_view bytes, std::size_t at) {
  return cfb16(bytes, at) | cfb16(bytes, at + 2) << 16;
}

constexpr std::uint32_t kLastSpecialSector = 0xFFFFFFFA;
// The longest record of a BIFF8 workbook stream.
constexpr std::uint32_t kMaxBiffRecord = 8224;

class CompoundFile {
 public:
  explicit CompoundFile(std::string_view bytes) : bytes_(bytes) {}

  // The workbook stream ("Workbook", or "Book" in older files); none when
  // the container does not read.
  std::optional<std::string> workbook() {
    if (bytes_.size() < 512) return std::nullopt;
    shift_ = cfb16(bytes_, 0x1E);
    if (shift_ != 9 && shift_ != 12) return std::nullopt;
    if (!read_fat()) return std::nullopt;
    const auto directory = chain(cfb32(bytes_, 0x30), bytes_.size());
    if (!directory) return std::nullopt;
    std::optional<std::size_t> found;
    for (std::size_t at = 0; at + 128 <= directory->size(); at += 128) {
      const std::string name = entry_name(std::string_view(*directory).substr(at, 128));
      if ((*directory)[at + 66] != 2) continue;
      if (name == "workbook" || (name == "book" && !found)) found = at;
    }
    if (!found || directory->size() < 128) return std::nullopt;
    const std::string_view entry = std::string_view(*directory).substr(*found, 128);
    const std::uint32_t start = cfb32(entry, 116), size = cfb32(entry, 120);
    if (size >= cfb32(bytes_, 0x38)) {
      auto stream = chain(start, size);
      if (!stream || stream->size() < size) return std::nullopt;
      stream->resize(size);
      return stream;
    }
    // A small stream lives in the mini stream, the root entry's data, in
    // 64-byte sectors chained by the mini FAT.
    const std::string_view root = std::string_view(*directory).substr(0, 128);
    const auto mini_stream = chain(cfb32(root, 116), cfb32(root, 120));
    const auto mini_fat_bytes = chain(cfb32(bytes_, 0x3C), bytes_.size());
    if (!mini_stream || !mini_fat_bytes) return std::nullopt;
    std::string stream;
    std::uint32_t id = start;
    for (std::size_t steps = 0; stream.size() < size; ++steps) {
      if (std::uint64_t(id) * 4 + 4 > mini_fat_bytes->size() ||
          std::uint64_t(id) * 64 + 64 > mini_stream->size() || steps > mini_stream->size() / 64)
        return std::nullopt;
      stream.append(*mini_stream, std::size_t(id) * 64, 64);
      id = cfb32(*mini_fat_bytes, std::size_t(id) * 4);
    }
    stream.resize(size);
    return stream;
  }

 private:
  std::size_t sector_size() const { return std::size_t(1) << shift_; }

  std::optional<std::string_view> sector(std::uint32_t id) const {
    const std::uint64_t at = (std::uint64_t(id) + 1) << shift_;
    if (at + sector_size() > bytes_.size()) return std::nullopt;
    return bytes_.substr(std::size_t(at), sector_size());
  }

  bool read_fat() {
    std::vector<std::uint32_t> fat_sectors;
    const std::uint32_t count = cfb32(bytes_, 0x2C);
    if (count > bytes_.size() / sector_size()) return false;
    for (std::size_t i = 0; i < 109 && fat_sectors.size() < count; ++i)
      fat_sectors.push_back(cfb32(bytes_, 0x4C + i * 4));
    std::uint32_t difat = cfb32(bytes_, 0x44);
    for (std::size_t steps = 0; fat_sectors.size() < count; ++steps) {
      const auto block = sector(difat);
      if (!block || steps > bytes_.size() / sector_size()) return false;
      for (std::size_t i = 0; i + 4 < sector_size() && fat_sectors.size() < count; i += 4)
        fat_sectors.push_back(cfb32(*block, i));
      difat = cfb32(*block, sector_size() - 4);
    }
    for (const auto id : fat_sectors) {
      const auto block = sector(id);
      if (!block) return false;
      for (std::size_t i = 0; i < sector_size(); i += 4) fat_.push_back(cfb32(*block, i));
    }
    return true;
  }

  // The sectors chained from `start`, at least `want` bytes of them when the
  // chain is that long; none when the chain leaves the file or loops.
  std::optional<std::string> chain(std::uint32_t start, std::uint64_t want) const {
    std::string out;
    std::uint32_t id = start;
    for (std::size_t steps = 0; id < kLastSpecialSector && out.size() < want; ++steps) {
      const auto block = sector(id);
      if (!block || id >= fat_.size() || steps > fat_.size()) return std::nullopt;
      out += *block;
      id = fat_[id];
    }
    return out;
  }

  // An entry's name in ASCII lower case (other characters as "?").
  static std::string entry_name(std::string_view entry) {
    const std::size_t length = std::min<std::size_t>(cfb16(entry, 64), 64);
    std::string name;
    for (std::size_t i = 0; i + 1 < length; i += 2) {
      const std::uint32_t c = cfb16(entry, i);
      name += c == 0 ? '\0' : c < 0x80 ? char(c >= 'A' && c <= 'Z' ? c + 32 : c) : '?';
    }
    while (!name.empty() && name.back() == '\0') name.pop_back();
    return name;
  }

  std::string_view bytes_;
  unsigned shift_ = 9;
  std::vector<std::uint32_t> fat_;
};

}  // namespace

Result<void> check_xls_size(std::string_view bytes) {
  const auto stream = CompoundFile(bytes).workbook();
  if (!stream) return fail("The Excel file could not be read: the compound file is damaged");
  // FreeXL trusts the records' lengths: one longer than a record may be, or
  // running past the stream, makes it read past its buffers.
  const auto damaged = [] {
    return fail("The Excel file could not be read: the workbook stream is damaged");
  };
  std::uint64_t cells = 0;
  for (std::size_t at = 0; at + 4 <= stream->size();) {
    const std::uint32_t id = cfb16(*stream, at), length = cfb16(*stream, at + 2);
    if (length > kMaxBiffRecord || stream->size() - at - 4 < length) return damaged();
    const std::string_view data = std::string_view(*stream).substr(at + 4, length);
    if (id == 0x0200 && data.size() >= 14)
      cells += std::uint64_t(cfb32(data, 4)) * cfb16(data, 10);
    else if (id == 0x0200 && data.size() >= 10)
      cells += std::uint64_t(cfb16(data, 2)) * cfb16(data, 6);
    // Every string takes at least three bytes of the stream.
    if (id == 0x00FC && data.size() >= 8 && cfb32(data, 4) > stream->size() / 3)
      return fail(Error(kWorkbookTooLarge, ErrorKind::Refused));
    if (cells > kMaxCells) return fail(Error(kWorkbookTooLarge, ErrorKind::Refused));
    at += 4 + length;
  }
  return {};
}

}  // namespace doskel::tabular::detail
