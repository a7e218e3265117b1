/*
 * Gives office documents read access to a ZIP archive in memory; an object exists only once its
 * reader has opened the bytes.
 */
#include "core/documents/office_archive.hpp"

#include "base/text/utf8.hpp"

namespace doskel::documents {

std::optional<OfficeArchive> OfficeArchive::open(std::string_view bytes) {
  auto reader = core::archive::ZipReader::open_memory(bytes);
  if (!reader) return std::nullopt;
  return OfficeArchive(std::move(*reader));
}

std::expected<std::optional<std::string>, DocumentTextError> OfficeArchive::entry_text(
    std::string_view name, std::size_t limit) const {
  const auto index = reader_.locate(name);
  // A missing entry is a success that holds nothing, so callers can pass over optional parts and
  // still tell them from damaged ones.
  if (!index) return std::optional<std::string>{};
  auto text = reader_.read(*index, limit);
  if (!text || !is_valid_utf8(*text)) return std::unexpected(DocumentTextError::Unreadable);
  return std::optional<std::string>(std::move(*text));
}

std::vector<std::string> OfficeArchive::entry_names() const {
  std::vector<std::string> names;
  for (std::uint64_t i = 0; i < reader_.entry_count(); ++i) {
    // An entry whose name cannot be read is left out, so positions here may differ from archive
    // indices.
    if (auto name = reader_.raw_name(i)) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace doskel::documents
