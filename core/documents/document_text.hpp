// The text of a document the person drops on the message box or keeps as a
// stored file: office documents by their extension, PDF, and anything else
// when its bytes look like text. Pure: touches no file, keeps no state; the
// callers run it on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace doskel::documents {

enum class DocumentTextError : std::uint8_t {
  NotText = 0,     // no known document and the bytes are not text
  TooLarge = 1,    // more than kMaxDocumentBytes
  Empty = 2,       // nothing but white space
  Unreadable = 3,  // a known document that cannot be opened or parsed
};

inline constexpr std::size_t kMaxDocumentBytes = 67'108'864;

using DocumentText = std::expected<std::string, DocumentTextError>;

// `name` only lends its extension.
DocumentText extract_document_text(std::string_view name, std::string_view bytes);

}  // namespace doskel::documents
