// A ZIP archive held in memory, as office documents are.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/archive/zip_reader.hpp"
#include "core/documents/document_text.hpp"

namespace doskel::documents {

class OfficeArchive {
 public:
  // None when the bytes are not a readable archive.
  static std::optional<OfficeArchive> open(std::string_view bytes);

  // The entry's text: none when there is no such entry, Unreadable when it
  // cannot be read or is not UTF-8. At most `limit` bytes are read.
  std::expected<std::optional<std::string>, DocumentTextError> entry_text(std::string_view name,
                                                                          std::size_t limit) const;
  std::vector<std::string> entry_names() const;

 private:
  explicit OfficeArchive(core::archive::ZipReader reader) : reader_(std::move(reader)) {}
  core::archive::ZipReader reader_;
};

}  // namespace doskel::documents
