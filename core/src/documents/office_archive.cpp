#include "core/documents/office_archive.hpp"

#include <zip.h>

#include "base/text/utf8.hpp"

namespace doskel::documents {

void OfficeArchive::Close::operator()(zip* archive) const { zip_discard(archive); }

std::optional<OfficeArchive> OfficeArchive::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // The source does not own the bytes; the caller keeps them alive while the
  // archive is read.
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
  OfficeArchive result;
  result.archive_ = std::shared_ptr<zip>(archive, Close{});
  return result;
}

std::expected<std::optional<std::string>, DocumentTextError> OfficeArchive::entry_text(
    std::string_view name, std::size_t limit) const {
  const std::string key(name);
  const zip_int64_t index = zip_name_locate(archive_.get(), key.c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return std::optional<std::string>{};
  zip_file_t* file = zip_fopen_index(archive_.get(), zip_uint64_t(index), 0);
  if (!file) return std::unexpected(DocumentTextError::Unreadable);
  std::string text;
  char buffer[65536];
  bool failed = false;
  while (text.size() < limit) {
    const std::size_t want = std::min(sizeof buffer, limit - text.size());
    const zip_int64_t got = zip_fread(file, buffer, want);
    if (got < 0) {
      failed = true;
      break;
    }
    if (got == 0) break;
    text.append(buffer, std::size_t(got));
  }
  zip_fclose(file);
  if (failed || !is_valid_utf8(text)) return std::unexpected(DocumentTextError::Unreadable);
  return std::optional<std::string>(std::move(text));
}

std::vector<std::string> OfficeArchive::entry_names() const {
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive_.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    if (const char* name = zip_get_name(archive_.get(), zip_uint64_t(i), ZIP_FL_ENC_RAW))
      names.emplace_back(name);
  }
  return names;
}

}  // namespace doskel::documents
