#include "core/pages/pretty_print_html.hpp"

#include <algorithm>
#include <array>

#include "base/text/ascii.hpp"
#include "core/pages/html_tree.hpp"
#include "core/pages/script_layout.hpp"
#include "core/pages/source_text.hpp"
#include "core/pages/style_sheet_layout.hpp"

namespace doskel::core {
namespace {

// An element whose inline content is longer goes over three lines.
constexpr std::size_t kInlineLineBytes = 120;

// The layout of a page is at most this many times its size (and a little):
// deep nesting that is never closed indents every line, and would otherwise
// make hundreds of bytes of each short line.
constexpr std::size_t kMaxGrowth = 4;
constexpr std::size_t kGrowthAllowance = 64 * 1024;

// Where the lines go, and how much they may hold in all.
struct Output {
  std::string& out;
  std::size_t max_bytes = kUnboundedLayout;
  bool full() const { return out.size() > max_bytes; }
  std::size_t room() const { return full() ? 0 : max_bytes - out.size(); }
};

std::string_view trim_html_space(std::string_view text) {
  while (!text.empty() && is_html_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_html_space(text.back())) text.remove_suffix(1);
  return text;
}

void collapse_whitespace(std::string_view text, std::string& run) {
  for (std::size_t i = 0; i < text.size();) {
    if (!is_html_space(text[i])) {
      run.push_back(text[i++]);
      continue;
    }
    while (i < text.size() && is_html_space(text[i])) ++i;
    if (!run.empty() && run.back() != ' ') run.push_back(' ');
  }
}

void append_inline(const HtmlNode& node, std::string& run) {
  switch (node.kind) {
    case HtmlNode::Kind::Text:
      collapse_whitespace(node.text, run);
      break;
    case HtmlNode::Kind::Raw:
      run.append(node.text);
      break;
    case HtmlNode::Kind::Element:
      run.append(node.open);
      for (const HtmlNode& child : node.children) append_inline(child, run);
      if (node.close) run.append(*node.close);
      break;
  }
}

// Scripts without a type, or of a type naming code, are re-indented; the
// others (templates, data blocks) keep their lines.
bool script_is_code(std::string_view open) {
  const std::string tag = ascii_lower(open);
  for (std::size_t at = tag.find("type"); at != std::string::npos; at = tag.find("type", at + 1)) {
    if (at == 0 || !is_ascii_space(tag[at - 1])) continue;
    std::size_t i = at + 4;
    while (i < tag.size() && is_ascii_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (is_ascii_space(tag[i]) || tag[i] == '"' || tag[i] == '\'')) ++i;
    std::size_t end = i;
    while (end < tag.size() && tag[end] != ' ' && tag[end] != '"' && tag[end] != '\'' && tag[end] != '>')
      ++end;
    const std::string_view type = std::string_view(tag).substr(i, end - i);
    if (type.empty()) return true;
    static constexpr std::array<std::string_view, 9> kCodeTypes = {
        "javascript", "module", "ecmascript", "json", "importmap", "babel", "jsx", "shader", "glsl"};
    return std::ranges::any_of(kCodeTypes, [&](std::string_view word) { return type.contains(word); });
  }
  return true;
}

// Appends one line made of the parts, ending in a line feed.
template <typename... Parts>
void line(std::string& out, const Parts&... parts) {
  (out.append(parts), ...);
  out.push_back('\n');
}

void format_body_element(const HtmlNode& node, const std::string& indent, Output& output) {
  std::string& out = output.out;
  const std::string_view close = node.close.value_or("");
  if (node.name == "pre" || node.name == "textarea") return line(out, indent, node.open, *node.body, close);
  if (trim_ascii(*node.body).empty()) return line(out, indent, node.open, close);
  line(out, indent, node.open);
  const std::string inner = indent + "  ";
  const std::size_t room = output.room();
  // The body's lines go straight into the layout; one that outgrows its
  // room leaves the output full, and the page is answered as it came.
  AppendedLines lines(out);
  if (node.name == "style")
    format_style_sheet(*node.body, inner, room, lines);
  else if (script_is_code(node.open))
    reindent_script(*node.body, inner, room, lines);
  else
    keep_script_lines(*node.body, inner, room, lines);
  if (output.full()) return;
  if (node.close) line(out, indent, close);
}

// One buffer for inline runs, shared by every depth: a run is always
// written out before the layout goes deeper.
void format_nodes(const std::vector<HtmlNode>& nodes, std::size_t depth, Output& output, std::string& run) {
  std::string& out = output.out;
  const std::string indent(2 * depth, ' ');
  run.clear();
  const auto flush_run = [&] {
    const std::string_view trimmed = trim_html_space(run);
    if (!trimmed.empty()) line(out, indent, trimmed);
    run.clear();
  };
  for (const HtmlNode& node : nodes) {
    if (output.full()) return;
    if (node.inline_node) {
      append_inline(node, run);
      continue;
    }
    flush_run();
    if (node.kind == HtmlNode::Kind::Raw) {
      line(out, indent, trim_html_space(node.text));
    } else if (node.body) {
      format_body_element(node, indent, output);
    } else if (std::ranges::all_of(node.children, [](const HtmlNode& child) { return child.inline_node; })) {
      for (const HtmlNode& child : node.children) append_inline(child, run);
      const std::string_view inner = trim_html_space(run);
      const std::string_view close = node.close.value_or("");
      if (!inner.empty() && inner.size() + node.open.size() + close.size() > kInlineLineBytes) {
        line(out, indent, node.open);
        line(out, indent, std::string_view("  "), inner);
        if (node.close) line(out, indent, close);
      } else {
        line(out, indent, node.open, inner, close);
      }
      run.clear();
    } else {
      line(out, indent, node.open);
      format_nodes(node.children, depth + 1, output, run);
      if (node.close) line(out, indent, *node.close);
    }
  }
  flush_run();
}

}  // namespace

void format_html_nodes(const std::vector<HtmlNode>& nodes, std::size_t depth, std::string& out) {
  std::string run;
  Output output{out};
  format_nodes(nodes, depth, output, run);
}

std::string pretty_print_html(std::string_view html) {
  if (trim_ascii(html).empty()) return std::string(html);
  std::string out;
  out.reserve(html.size() + html.size() / 2);
  Output output{out, kMaxGrowth * html.size() + kGrowthAllowance};
  std::string run;
  format_nodes(read_html_nodes(html), 0, output, run);
  // A layout that would outgrow the page is no help in reading it: the page
  // is answered as it came.
  if (output.full()) return std::string(html);
  return out;
}

}  // namespace doskel::core
