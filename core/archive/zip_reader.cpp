#include "core/archive/zip_reader.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/text/utf8.hpp"

namespace doskel::core::archive {
namespace {

std::uint16_t u16(std::string_view bytes, std::size_t at) {
  return std::uint16_t(std::uint8_t(bytes[at]) | std::uint8_t(bytes[at + 1]) << 8);
}
std::uint32_t u32(std::string_view bytes, std::size_t at) {
  return std::uint32_t(u16(bytes, at)) | std::uint32_t(u16(bytes, at + 2)) << 16;
}
std::uint64_t u64(std::string_view bytes, std::size_t at) {
  return std::uint64_t(u32(bytes, at)) | std::uint64_t(u32(bytes, at + 4)) << 32;
}

struct CentralRecord {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint16_t name_length = 0;
  std::uint64_t local_offset = 0;
  std::uint64_t packed_size = 0;
};

// The record's compressed size and local header offset, from the Zip64
// extra field where the 32-bit fields say so; false when that field is
// missing or cut short.
bool read_zip64_sizes(std::string_view bytes, std::size_t here, CentralRecord& record) {
  const std::uint32_t size = u32(bytes, here + 24);
  const std::uint32_t packed = u32(bytes, here + 20);
  const std::uint32_t local = u32(bytes, here + 42);
  if (packed != 0xFFFFFFFF && local != 0xFFFFFFFF) return true;
  std::size_t at = here + 46 + u16(bytes, here + 28);
  const std::size_t end = at + u16(bytes, here + 30);
  while (end - at >= 4) {
    const std::uint16_t id = u16(bytes, at), length = u16(bytes, at + 2);
    if (end - at - 4 < length) return false;
    if (id == 0x0001) {
      std::size_t field = at + 4;
      const std::size_t stop = field + length;
      const auto next = [&](std::uint64_t& value) {
        if (stop - field < 8) return false;
        value = u64(bytes, field);
        field += 8;
        return true;
      };
      std::uint64_t ignored = 0;
      if (size == 0xFFFFFFFF && !next(ignored)) return false;
      if (packed == 0xFFFFFFFF && !next(record.packed_size)) return false;
      if (local == 0xFFFFFFFF && !next(record.local_offset)) return false;
      return true;
    }
    at += 4u + length;
  }
  return false;
}

// The central directory's records in order, or nothing when any part of it
// does not read where the end record says it is (a prefixed or damaged
// archive): then no entry gets a time rather than a wrong one.
std::vector<CentralRecord> central_records(std::string_view bytes) {
  constexpr std::size_t kEndSize = 22;
  if (bytes.size() < kEndSize) return {};
  const std::size_t lowest = bytes.size() > kEndSize + 65535 ? bytes.size() - kEndSize - 65535 : 0;
  std::size_t end = std::string_view::npos;
  for (std::size_t at = bytes.size() - kEndSize + 1; at-- > lowest;)
    if (u32(bytes, at) == 0x06054b50) {
      end = at;
      break;
    }
  if (end == std::string_view::npos) return {};
  std::uint64_t count = u16(bytes, end + 10);
  std::uint64_t offset = u32(bytes, end + 16);
  if (count == 0xFFFF || offset == 0xFFFFFFFF) {
    if (end < 20 || u32(bytes, end - 20) != 0x07064b50) return {};
    const std::uint64_t end64 = u64(bytes, end - 20 + 8);
    if (end64 > bytes.size() || bytes.size() - end64 < 56 || u32(bytes, std::size_t(end64)) != 0x06064b50)
      return {};
    count = u64(bytes, std::size_t(end64) + 32);
    offset = u64(bytes, std::size_t(end64) + 48);
  }
  std::vector<CentralRecord> records;
  std::uint64_t at = offset;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (at > bytes.size() || bytes.size() - at < 46 || u32(bytes, std::size_t(at)) != 0x02014b50) return {};
    const std::size_t here = std::size_t(at);
    CentralRecord record{u16(bytes, here + 12), u16(bytes, here + 14), u16(bytes, here + 28),
                         u32(bytes, here + 42), u32(bytes, here + 20)};
    const std::uint64_t length =
        46ull + u16(bytes, here + 28) + u16(bytes, here + 30) + u16(bytes, here + 32);
    if (bytes.size() - at < length || !read_zip64_sizes(bytes, here, record)) return {};
    records.push_back(record);
    at += 46ull + u16(bytes, here + 28) + u16(bytes, here + 30) + u16(bytes, here + 32);
  }
  return records;
}

// Whether two entries' local headers and data share bytes: records that
// point at one stream, or at streams inside each other, which is how an
// archive of a few megabytes unpacks to gigabytes.
bool records_share_data(std::string_view bytes, const std::vector<CentralRecord>& records) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(records.size());
  for (const auto& record : records) {
    const std::uint64_t start = record.local_offset;
    std::uint64_t header = 30;
    if (start <= bytes.size() && bytes.size() - start >= 30 && u32(bytes, std::size_t(start)) == 0x04034b50)
      header += std::uint64_t(u16(bytes, std::size_t(start) + 26)) + u16(bytes, std::size_t(start) + 28);
    const std::uint64_t length = header + std::min<std::uint64_t>(record.packed_size, UINT64_MAX / 2);
    spans.emplace_back(start, start > UINT64_MAX - length ? UINT64_MAX : start + length);
  }
  std::ranges::sort(spans);
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].first < spans[i - 1].second) return true;
  return false;
}

std::string error_text(zip_error_t* error) {
  const char* text = zip_error_strerror(error);
  return text ? std::string(text) : std::string("The archive could not be read.");
}

}  // namespace

void ZipReader::Close::operator()(zip* archive) const { zip_discard(archive); }
void ZipEntryData::Close::operator()(zip_file* file) const { zip_fclose(file); }

std::optional<std::int64_t> dos_time_to_unix(std::uint16_t time, std::uint16_t date) {
  using namespace std::chrono;
  const int year = 1980 + (date >> 9);
  const unsigned month = (date >> 5) & 15, day = date & 31;
  const unsigned hour = time >> 11, minute = (time >> 5) & 63, half_seconds = time & 31;
  const year_month_day ymd{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)};
  if (!ymd.ok() || half_seconds > 29 || hour > 23 || minute > 59) return std::nullopt;
  const auto at = sys_days(ymd) + hours(hour) + minutes(minute) + seconds(half_seconds * 2);
  return std::int64_t(duration_cast<seconds>(at.time_since_epoch()).count());
}

std::optional<std::vector<std::string>> zip_entry_path(std::string_view stored_name) {
  if (stored_name.find('\0') != std::string_view::npos) return std::nullopt;
  if (stored_name.starts_with('/') || stored_name.starts_with('\\')) return std::nullopt;
  std::vector<std::string> parts;
  int depth = 0;
  std::size_t start = 0;
  while (start <= stored_name.size()) {
    const std::size_t stop = std::min(stored_name.find_first_of("/\\", start), stored_name.size());
    const std::string_view part = stored_name.substr(start, stop - start);
    start = stop + 1;
    if (part.empty()) continue;
    if (part == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (part != ".") {
      ++depth;
    }
    parts.emplace_back(part);
  }
  return parts;
}

std::optional<ZipReader> ZipReader::open_memory(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!source) {
    zip_error_fini(&error);
    return std::nullopt;
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (!archive) {
    zip_source_free(source);
    return std::nullopt;
  }
  ZipReader reader;
  reader.archive_ = std::shared_ptr<zip>(archive, Close{});
  const auto records = central_records(bytes);
  if (records.size() == reader.entry_count()) {
    for (const auto& record : records)
      reader.records_.push_back({record.time, record.date, record.name_length});
    reader.shares_data_ = records_share_data(bytes, records);
  }
  return reader;
}

std::optional<ZipReader> ZipReader::open_descriptor(int fd) {
  int code = 0;
  zip_t* archive = zip_fdopen(fd, ZIP_RDONLY, &code);
  if (!archive) return std::nullopt;
  ZipReader reader;
  reader.archive_ = std::shared_ptr<zip>(archive, Close{});
  return reader;
}

std::optional<bool> ZipReader::entries_share_data() const { return shares_data_; }

std::uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  return count < 0 ? 0 : std::uint64_t(count);
}

Result<ZipEntry> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME))
    return fail(error_text(zip_get_error(archive_.get())));
  const char* raw = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
  if (!raw) return fail(error_text(zip_get_error(archive_.get())));
  ZipEntry entry;
  entry.index = index;
  entry.name = utf8_lossy(stat.name);
  const std::string_view raw_name(raw);
  entry.directory = raw_name.ends_with('/') || raw_name.ends_with('\\');
  if (stat.valid & ZIP_STAT_SIZE) entry.declared_size = stat.size;
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_.get(), index, 0, &system, &attributes) == 0 &&
      system == ZIP_OPSYS_UNIX)
    entry.symlink = ((attributes >> 16) & S_IFMT) == S_IFLNK;
  if (index < records_.size()) {
    entry.modified = dos_time_to_unix(records_[index].time, records_[index].date);
    entry.has_nul = raw_name.size() != records_[index].name_length;
  }
  return entry;
}

std::optional<std::uint64_t> ZipReader::locate(std::string_view name) const {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(archive_.get(), key.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::nullopt;
  return std::uint64_t(index);
}

std::optional<std::string> ZipReader::raw_name(std::uint64_t index) const {
  const char* name = zip_get_name(archive_.get(), index, ZIP_FL_ENC_RAW);
  if (!name) return std::nullopt;
  return std::string(name);
}

Result<ZipEntryData> ZipReader::open_entry(std::uint64_t index) const {
  zip_file_t* file = zip_fopen_index(archive_.get(), index, 0);
  if (!file) return fail(error_text(zip_get_error(archive_.get())));
  ZipEntryData data;
  data.file_.reset(file);
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE))
    data.declared_size_ = stat.size;
  return data;
}

Result<std::string> ZipEntryData::read(std::uint64_t max_bytes) {
  // Inflated straight into the text, not through a buffer of our own: a
  // large entry would otherwise be copied once more and its text regrown
  // many times. The declared size only sizes the first allocation, never
  // past the limit; a lie costs a regrowth or a shrink, not a larger read.
  constexpr std::uint64_t kStep = 65536;
  std::string bytes;
  const std::uint64_t first = declared_size_ < max_bytes ? declared_size_ + 1 : max_bytes;
  if (first > 0) bytes.reserve(std::size_t(first));
  while (bytes.size() < max_bytes) {
    if (bytes.size() == bytes.capacity()) bytes.reserve(bytes.capacity() + std::max(bytes.capacity(), kStep));
    const std::size_t want = std::size_t(std::min<std::uint64_t>(bytes.capacity(), max_bytes) - bytes.size());
    zip_int64_t got = 0;
    const std::size_t before = bytes.size();
    bytes.resize_and_overwrite(before + want, [&](char* data, std::size_t) {
      got = zip_fread(file_.get(), data + before, want);
      return before + std::size_t(std::max<zip_int64_t>(got, 0));
    });
    if (got < 0) return fail(error_text(zip_file_get_error(file_.get())));
    if (got == 0) break;
  }
  if (bytes.capacity() > 2 * bytes.size() + kStep) bytes.shrink_to_fit();
  return bytes;
}

Result<std::string> ZipReader::read(std::uint64_t index, std::uint64_t max_bytes) const {
  auto data = open_entry(index);
  if (!data) return std::unexpected(std::move(data.error()));
  return data->read(max_bytes);
}

}  // namespace doskel::core::archive
