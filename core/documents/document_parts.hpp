// The steps behind extract_document_text, apart so each can be checked on
// its own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/documents/document_text.hpp"

namespace doskel::documents {

// Which elements steer xml_to_text for one kind of document; all names are
// local names (after the first colon).
struct XmlTextRules {
  std::vector<std::string_view> text_elements;
  std::vector<std::string_view> paragraph_elements;
  std::string_view cell_element;
  std::string_view row_element;
  std::string_view tab_element;
  std::string_view line_break_element;
  std::vector<std::string_view> skipped_elements;
  std::optional<std::string_view> space_element;
};

extern const XmlTextRules ODF_TEXT_RULES;
extern const XmlTextRules DOCX_TEXT_RULES;
extern const XmlTextRules PPTX_TEXT_RULES;

// No archive entry is read beyond this, so a small archive cannot expand
// into unbounded memory.
inline constexpr std::size_t kMaxEntryBytes = 268'435'456;

DocumentText decode_plain_text(std::string_view bytes);
// Unreadable on malformed markup.
DocumentText xml_to_text(std::string_view xml, const XmlTextRules& rules);
std::string tidy_document_text(std::string_view text);
std::string resolve_part_path(std::string_view folder, std::string_view target);
// (Id, Target) pairs in document order; malformed markup ends the list.
std::vector<std::pair<std::string, std::string>> read_relationships(std::string_view xml);

DocumentText extract_office_xml_text(std::string_view bytes, std::string_view entry,
                                     const XmlTextRules& rules, std::size_t entry_limit = kMaxEntryBytes);
DocumentText extract_pptx_text(std::string_view bytes);
DocumentText extract_pdf_text(std::string_view bytes);

}  // namespace doskel::documents
