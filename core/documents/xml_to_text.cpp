/*
 * Builds plain text from the events of walk_xml, guided by a rule set that says which elements
 * carry text, end a paragraph, cell or row, or are left out. The handlers share the output and
 * three depth counters, for skipped, text and cell elements. Character data is kept only outside
 * skipped elements and inside a text element. Malformed XML yields an error, and the text gathered
 * so far is dropped.
 */
#include <algorithm>
#include <charconv>

#include "core/documents/document_parts.hpp"
#include "core/documents/xml_events.hpp"

namespace doskel::documents {

const XmlTextRules ODF_TEXT_RULES{
    {"p", "h"}, {"p", "h"}, "table-cell", "table-row", "tab", "line-break", {"tracked-changes", "annotation"},
    "s"};
// Word keeps a paragraph's tab stops in `tabs`, each one named `tab` itself, so leaving that
// element out keeps them from becoming tab characters.
const XmlTextRules DOCX_TEXT_RULES{{"t"}, {"p"}, "tc", "tr", "tab", "br", {"tabs"}, std::nullopt};
const XmlTextRules PPTX_TEXT_RULES{{"t"}, {"p"}, "tc", "tr", "tab", "br", {"tabLst", "fld"}, std::nullopt};

namespace {

constexpr std::size_t kMaxSpaces = 100;

bool among(const std::vector<std::string_view>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::size_t space_count(const XmlAttributes& attributes) {
  for (const auto& [name, value] : attributes) {
    if (local_name(name) != "c") continue;
    std::string_view digits = value;
    // from_chars takes no plus sign, so "+3" would fail without this.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    std::size_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return 1;
    return std::min(n, kMaxSpaces);
  }
  return 1;
}

void decrement(std::size_t& n) {
  if (n > 0) --n;
}

}  // namespace

DocumentText xml_to_text(std::string_view xml, const XmlTextRules& rules) {
  std::string out;
  std::size_t skip = 0, text = 0, cell = 0;
  XmlHandlers handlers;
  handlers.start = [&](std::string_view qname, const XmlAttributes&) {
    const auto name = local_name(qname);
    // Starts inside a skipped element are counted whatever their names, so only the matching end
    // brings the count back to zero.
    if (skip > 0 || among(rules.skipped_elements, name)) {
      ++skip;
      return;
    }
    if (among(rules.text_elements, name)) ++text;
    if (name == rules.cell_element) ++cell;
  };
  handlers.end = [&](std::string_view qname) {
    if (skip > 0) {
      --skip;
      return;
    }
    const auto name = local_name(qname);
    if (among(rules.text_elements, name)) decrement(text);
    if (among(rules.paragraph_elements, name)) {
      // A cell with the paragraphs "a" and "b" gathers "a b ", loses the last space when the cell
      // ends and closes with a tab.
      out += cell > 0 ? ' ' : '\n';
    } else if (name == rules.cell_element) {
      decrement(cell);
      while (out.ends_with(' ')) out.pop_back();
      out += '\t';
    } else if (name == rules.row_element) {
      out += '\n';
    }
  };
  handlers.empty = [&](std::string_view qname, const XmlAttributes& attributes) {
    if (skip > 0) return;
    const auto name = local_name(qname);
    if (name == rules.tab_element) {
      out += '\t';
    } else if (name == rules.line_break_element || among(rules.paragraph_elements, name)) {
      out += '\n';
    } else if (name == rules.cell_element) {
      out += '\t';
    } else if (rules.space_element && name == *rules.space_element) {
      out.append(space_count(attributes), ' ');
    }
  };
  handlers.text = [&](std::string_view chunk) {
    if (skip == 0 && text > 0) out += chunk;
  };
  if (!walk_xml(xml, handlers)) return std::unexpected(DocumentTextError::Unreadable);
  return out;
}

}  // namespace doskel::documents
