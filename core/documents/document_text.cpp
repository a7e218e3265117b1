/*
 * Turns a document's bytes into text: the lower-cased extension picks a reader, and the outcome is
 * then checked. Office files go through one archive entry and xml_to_text, while presentations and
 * PDFs have their own extractors. What these return is tidied line by line, whereas the plain text
 * used for other extensions is returned with its lines as they are. Errors pass up unchanged, and
 * text that is nothing but white space becomes Empty.
 */
#include "core/documents/document_text.hpp"

#include <array>

#include "base/text/ascii.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "core/documents/document_parts.hpp"
#include "core/documents/office_archive.hpp"

namespace doskel::documents {
namespace {

// Only the part after the last dot counts: "Plan.v2.DOCX" gives "docx". A name without a dot gives
// an empty string, which matches no known kind and so ends in plain text decoding.
std::string extension_of(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  return ascii_lower(name.substr(dot + 1));
}

bool one_of(std::string_view ext, std::initializer_list<std::string_view> list) {
  for (const auto item : list) {
    if (ext == item) return true;
  }
  return false;
}

// Trailing White_Space (tabs and carriage returns too) removed, looking
// only at the line's last characters.
std::string_view trim_end(std::string_view line) {
  while (!line.empty()) {
    const auto last = static_cast<unsigned char>(line.back());
    if (last < 0x80) {
      if (last != ' ' && (last < 0x09 || last > 0x0D)) break;
      line.remove_suffix(1);
      continue;
    }
    // Steps back over at most three continuation bytes to find where the last character starts,
    // since a UTF-8 character takes four bytes at most.
    std::size_t start = line.size() - 1;
    while (start > 0 && line.size() - start < 4 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80)
      --start;
    const std::u32string chars = utf8_decode_lossy(line.substr(start));
    if (chars.size() != 1 || !is_unicode_white_space(chars[0])) break;
    line.remove_suffix(line.size() - start);
  }
  return line;
}

}  // namespace

DocumentText extract_office_xml_text(std::string_view bytes, std::string_view entry,
                                     const XmlTextRules& rules, std::size_t entry_limit) {
  const auto archive = OfficeArchive::open(bytes);
  if (!archive) return std::unexpected(DocumentTextError::Unreadable);
  const auto xml = archive->entry_text(entry, entry_limit);
  // The outer layer fails when the entry cannot be read; the inner one is empty when the archive
  // has no such entry. The main part is required, so both end in an error.
  if (!xml) return std::unexpected(xml.error());
  if (!*xml) return std::unexpected(DocumentTextError::Unreadable);
  return xml_to_text(**xml, rules);
}

std::string tidy_document_text(std::string_view text) {
  std::string out;
  bool blank_before = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const auto line =
        trim_end(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (line.empty()) {
      blank_before = true;
    } else {
      // Line breaks are written only ahead of a line with content, so blank lines at either end
      // vanish and runs of them shrink to one: "a \n\n\nb\n" becomes "a\n\nb".
      if (!out.empty()) out += blank_before ? "\n\n" : "\n";
      out += line;
      blank_before = false;
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

DocumentText extract_document_text(std::string_view name, std::string_view bytes) {
  if (bytes.size() > kMaxDocumentBytes) return std::unexpected(DocumentTextError::TooLarge);
  const std::string ext = extension_of(name);
  DocumentText text;
  if (one_of(ext, {"odt", "ods", "odp", "ott", "ots", "otp"})) {
    text = extract_office_xml_text(bytes, "content.xml", ODF_TEXT_RULES);
  } else if (one_of(ext, {"docx", "docm", "dotx", "dotm"})) {
    text = extract_office_xml_text(bytes, "word/document.xml", DOCX_TEXT_RULES);
  } else if (one_of(ext, {"pptx", "pptm", "potx", "ppsx"})) {
    text = extract_pptx_text(bytes);
  } else if (ext == "pdf") {
    text = extract_pdf_text(bytes);
  } else {
    text = decode_plain_text(bytes);
    if (text && utf8_is_blank(*text)) return std::unexpected(DocumentTextError::Empty);
    return text;
  }
  // An error has to leave here, because the next line dereferences the value.
  if (!text) return text;
  std::string tidy = tidy_document_text(*text);
  if (utf8_is_blank(tidy)) return std::unexpected(DocumentTextError::Empty);
  return tidy;
}

}  // namespace doskel::documents
