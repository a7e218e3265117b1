#include "core/archives/zip_archive_writer.hpp"

#include <sys/stat.h>
#include <zip.h>

#include <memory>

#include "base/files/atomic_file.hpp"

namespace doskel::core::archives {

namespace {

// MS-DOS date of 1980-01-01 (day 1, month 1, year 0 of the DOS epoch) and
// the time 00:00:00.
constexpr zip_uint16_t kDosDate = (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;
constexpr zip_uint32_t kDeflateLevel = 6;
constexpr zip_uint32_t kRegularFile0644 = (S_IFREG | 0644) << 16;

struct SourceFree {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
using SourcePtr = std::unique_ptr<zip_source_t, SourceFree>;

std::string error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  return text;
}

std::string archive_error(zip_t* archive) { return zip_strerror(archive); }

// The whole contents of a buffer source that an archive was written into.
Result<std::string> read_source(zip_source_t* source) {
  if (zip_source_open(source) < 0) return fail(error_text(zip_source_error(source)));
  std::string bytes;
  char buffer[65536];
  for (;;) {
    const zip_int64_t got = zip_source_read(source, buffer, sizeof buffer);
    if (got < 0) {
      std::string text = error_text(zip_source_error(source));
      zip_source_close(source);
      return fail(text);
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  zip_source_close(source);
  return bytes;
}

}  // namespace

Result<std::string> zip_archive_bytes(const std::vector<ZipEntry>& entries) {
  // libzip writes nothing for an archive without entries; an empty archive
  // is its end record alone.
  if (entries.empty()) return std::string("PK\x05\x06", 4) + std::string(18, '\0');
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr target(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!target) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_t* archive = zip_open_from_source(target.get(), ZIP_TRUNCATE, &error);
  if (!archive) {
    std::string text = error_text(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);
  // The archive frees its source when it closes; the bytes are read after.
  zip_source_keep(target.get());

  const auto abandon = [&]() -> Result<std::string> {
    std::string text = archive_error(archive);
    zip_discard(archive);
    return fail(text);
  };
  for (const ZipEntry& entry : entries) {
    // The bytes stay alive in `entries` until the archive is closed below.
    zip_source_t* data = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (!data) return abandon();
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(data);
      return abandon();
    }
    const auto at = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, kDeflateLevel) < 0 ||
        zip_file_set_dostime(archive, at, kDosTime, kDosDate, 0) < 0 ||
        zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, kRegularFile0644) < 0)
      return abandon();
  }
  if (zip_close(archive) < 0) return abandon();
  return read_source(target.get());
}

Result<void> write_zip_archive(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
  auto bytes = zip_archive_bytes(entries);
  if (!bytes) return fail("Could not export: " + bytes.error().message);
  if (auto written = write_file_atomically(path, *bytes, 0644); !written)
    return fail("Could not export: " + written.error().message);
  return {};
}

}  // namespace doskel::core::archives
