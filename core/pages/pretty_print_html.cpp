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

// Where the lines go, and how much they may hold in all. A line that would
// take the lines past that is not written: the output is full, and is let
// go whole.
struct Output {
  std::string& out;
  std::size_t max_bytes = kUnboundedLayout;
  bool overflowed = false;
  bool full() const { return overflowed || out.size() > max_bytes; }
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

// Scripts without a type, or of a type naming code, are re-indented; the
// others (templates, data blocks) keep their lines.
bool script_is_code(std::string_view open) {
  const std::string tag = ascii_lower(open);
  for (std::size_t at = tag.find("type"); at != std::string::npos; at = tag.find("type", at + 1)) {
    if (at == 0 || !ascii_is_space(tag[at - 1])) continue;
    std::size_t i = at + 4;
    while (i < tag.size() && ascii_is_space(tag[i])) ++i;
    if (i >= tag.size() || tag[i] != '=') continue;
    ++i;
    while (i < tag.size() && (ascii_is_space(tag[i]) || tag[i] == '"' || tag[i] == '\'')) ++i;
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
void line(Output& output, const Parts&... parts) {
  const std::size_t bytes = (std::string_view(parts).size() + ...) + 1;
  if (output.full() || bytes > output.max_bytes - output.out.size()) {
    output.overflowed = true;
    return;
  }
  (output.out.append(parts), ...);
  output.out.push_back('\n');
}

// Lays out the pieces of a tree in one pass over them. Every function takes
// the index of a node and answers the index just past what it laid out; once
// the output is full the answer is the tree's end, and nothing more is laid
// out.
class TreeLayout {
 public:
  TreeLayout(const HtmlTree& tree, Output& output) : tree_(tree), output_(output) {}

  // The siblings from `k` up to the entry that ends their parent (or the
  // tree's end), indented by `depth`.
  std::size_t format_nodes(std::size_t k, std::size_t depth) {
    Output& out = output_;
    const std::string indent(2 * depth, ' ');
    // One buffer for inline runs, shared by every depth: a run is always
    // written out before the layout goes deeper.
    run_.clear();
    const auto flush_run = [&] {
      const std::string_view trimmed = trim_html_space(run_);
      if (!trimmed.empty()) line(out, indent, trimmed);
      run_.clear();
    };
    while (k < tree_.size() && !tree_.ends_element(k)) {
      if (output_.full()) return tree_.size();
      if (tree_.is_inline(k)) {
        k = append_inline(k);
        continue;
      }
      flush_run();
      if (tree_.kind(k) == HtmlTree::Kind::Raw) {
        line(out, indent, trim_html_space(tree_.text(k)));
        ++k;
      } else if (tree_.is_leaf(k)) {
        // A leaf is inline or not by its name alone, and holds nothing.
        line(out, indent, tree_.text(k));
        ++k;
      } else if (tree_.kind(k + 1) == HtmlTree::Kind::Body) {
        k = format_body_element(k, indent);
      } else if (tree_.children_inline(k)) {
        const std::string_view open = tree_.text(k);
        k = append_children(k + 1);
        const std::string_view close = closing_tag(k);
        const std::string_view inner = trim_html_space(run_);
        if (!inner.empty() && inner.size() + open.size() + close.size() > kInlineLineBytes) {
          line(out, indent, open);
          line(out, indent, std::string_view("  "), inner);
          if (!close.empty()) line(out, indent, close);
        } else {
          line(out, indent, open, inner, close);
        }
        run_.clear();
        ++k;
      } else {
        line(out, indent, tree_.text(k));
        k = format_nodes(k + 1, depth + 1);
        if (k >= tree_.size()) return k;
        if (tree_.kind(k) == HtmlTree::Kind::Close) line(out, indent, tree_.text(k));
        ++k;
      }
    }
    flush_run();
    return k;
  }

 private:
  // The closing tag at the entry that ends an element; empty for an
  // implicit end.
  std::string_view closing_tag(std::size_t k) const {
    return k < tree_.size() && tree_.kind(k) == HtmlTree::Kind::Close ? tree_.text(k) : std::string_view();
  }

  // Appends the children from `k` to the run; answers the entry that ends
  // their parent.
  std::size_t append_children(std::size_t k) {
    while (k < tree_.size() && !tree_.ends_element(k)) k = append_inline(k);
    return k;
  }

  std::size_t append_inline(std::size_t k) {
    switch (tree_.kind(k)) {
      case HtmlTree::Kind::Text:
        collapse_whitespace(tree_.text(k), run_);
        return k + 1;
      case HtmlTree::Kind::Open:
        run_.append(tree_.text(k));
        if (tree_.is_leaf(k)) return k + 1;
        k = append_children(k + 1);
        run_.append(closing_tag(k));
        return k + 1;
      default:
        run_.append(tree_.text(k));
        return k + 1;
    }
  }

  std::size_t format_body_element(std::size_t k, const std::string& indent) {
    Output& out = output_;
    const std::string_view open = tree_.text(k);
    const std::string_view body = tree_.text(k + 1);
    const std::string_view close = closing_tag(k + 2);
    const std::string name = html_tag_name(open);
    const std::size_t next = k + 3;
    if (name == "pre" || name == "textarea") {
      line(out, indent, open, body, close);
      return next;
    }
    if (trim_ascii_space(body).empty()) {
      line(out, indent, open, close);
      return next;
    }
    line(out, indent, open);
    const std::string inner = indent + "  ";
    const std::size_t room = output_.room();
    // The body's lines go straight into the layout; one that outgrows its
    // room leaves the output full, and the page is answered as it came.
    AppendedLines lines(out.out, out.max_bytes);
    if (name == "style")
      format_style_sheet(body, inner, room, lines);
    else if (script_is_code(open))
      reindent_script(body, inner, room, lines);
    else
      keep_script_lines(body, inner, room, lines);
    if (lines.overflowed()) output_.overflowed = true;
    if (output_.full()) return tree_.size();
    if (!close.empty()) line(out, indent, close);
    return next;
  }

  const HtmlTree& tree_;
  Output& output_;
  std::string run_;
};

}  // namespace

std::string pretty_print_html(std::string_view html) {
  if (trim_ascii_space(html).empty()) return std::string(html);
  // Offsets in the tree are 32 bits; a page this large is not laid out.
  if (html.size() > kMaxHtmlTreeBytes) return std::string(html);
  std::string out;
  Output output{out, kMaxGrowth * html.size() + kGrowthAllowance};
  // Room for the whole allowance up front: only the part written is ever
  // touched, and the output is never copied while it grows, which would
  // hold it twice.
  out.reserve(output.max_bytes);
  const HtmlTree tree = read_html_tree(html);
  TreeLayout(tree, output).format_nodes(0, 0);
  // A layout that would outgrow the page is no help in reading it: the page
  // is answered as it came, once the layout is let go.
  if (output.full()) {
    std::string().swap(out);
    return std::string(html);
  }
  return out;
}

}  // namespace doskel::core
