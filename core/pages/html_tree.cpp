/*
 * Cuts HTML into a flat list of pieces, stored as a start offset and a byte that joins kind and
 * flags. read_html_tree scans for tags and decides what they are; HtmlTreeBuilder records the
 * pieces and keeps the open elements on a stack. Whether an element is inline depends on its
 * children, so its opening piece gets its flags only when it is closed. Broken markup is kept, not
 * refused: a stray closing tag becomes a raw piece and an unclosed element ends implicitly.
 */
#include "core/pages/html_tree.hpp"

#include <algorithm>
#include <array>

#include "base/text/ascii.hpp"

namespace doskel::core {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The names in these tables must be in lower case, as html_tag_name delivers them.
constexpr std::array kVoid = {"br",   "hr",   "col",   "img",   "wbr",   "area",  "base",
                              "link", "meta", "embed", "input", "param", "track", "source"};
// The bodies of these elements are not searched for tags, so markup inside a "pre" stays one body
// piece.
constexpr std::array kRawText = {"pre", "style", "script", "textarea"};
// For an element with content, being listed is not enough: a "span" around a "div" does not count
// as inline.
constexpr std::array kInline = {
    "a",    "b",    "i",    "q",    "s",    "u",     "br",    "em",    "tt",     "bdi",    "bdo",
    "dfn",  "img",  "kbd",  "sub",  "sup",  "var",   "wbr",   "abbr",  "cite",   "code",   "data",
    "font", "mark", "samp", "span", "time", "input", "label", "small", "button", "strike", "strong"};

template <std::size_t N>
bool member(const std::array<const char*, N>& table, std::string_view name) {
  // Comparing a string_view with the entry compares characters, not pointers.
  return std::ranges::any_of(table, [&](const char* entry) { return name == entry; });
}

// Which open element a new opening tag closes first, looking only at the
// innermost one.
bool closes_implicitly(std::string_view opening, std::string_view open) {
  // Table cells close one another, the other listed elements only their own kind: in "<li>a<li>b"
  // the second "li" ends the first, but a "dd" does not end a "dt".
  if (opening == "td" || opening == "th") return open == "td" || open == "th";
  return opening == open &&
         (open == "p" || open == "option" || open == "li" || open == "tr" || open == "dt" || open == "dd");
}

// Just after the tag's ">", skipping quoted values that follow "=".
std::size_t tag_end(std::string_view html, std::size_t at) {
  // A quote opens a value only after "=", with or without space between. So the ">" in title="x>y"
  // is passed over, while the apostrophe in "<p it's>" does not hide the tag's end.
  bool after_equals = false;
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '>') return i + 1;
    if ((c == '"' || c == '\'') && after_equals) {
      const std::size_t close = html.find(c, i + 1);
      // A quoted value that never ends takes the rest of the text into the tag.
      if (close == std::string_view::npos) return html.size();
      i = close;
      after_equals = false;
      continue;
    }
    if (c == '=')
      after_equals = true;
    else if (!is_html_space(c))
      after_equals = false;
  }
  return html.size();
}

// Where the raw-text element's closing tag "</name" starts, or npos.
std::size_t raw_text_close(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != std::string_view::npos; at = html.find("</", at + 1)) {
    const std::size_t after = at + 2 + name.size();
    // No room is left for the name here, and later matches would have even less.
    if (after > html.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = ascii_lower(html[at + 2 + k]) == name[k];
    if (!same) continue;
    // A letter or digit after the name means a longer name: "</present" does not close "pre".
    if (after == html.size() || !(is_ascii_letter(html[after]) || is_ascii_digit(html[after]))) return at;
  }
  return std::string_view::npos;
}

}  // namespace

// Adds pieces in document order, keeping only the open elements on a stack.
class HtmlTreeBuilder {
 public:
  explicit HtmlTreeBuilder(std::string_view html) {
    tree_.html_ = html;
    // Room for a piece a byte, which is more than a page ever needs but for
    // implicit ends; only the part used is touched, and it never moves.
    tree_.starts_.reserve(html.size() + 1);
    tree_.kinds_.reserve(html.size() + 1);
  }

  void text(std::size_t start) { add_child(start, HtmlTree::Kind::Text, HtmlTree::kInline); }
  // Raw pieces are not inline, so even a comment makes its parent lose kChildrenInline.
  void raw(std::size_t start) { add_child(start, HtmlTree::Kind::Raw, 0); }

  // An element that holds nothing and has no closing tag.
  void leaf(std::size_t start, std::string_view name) {
    const std::uint8_t inline_flag = member(kInline, name) ? HtmlTree::kInline : 0;
    add_child(start, HtmlTree::Kind::Open, HtmlTree::kLeaf | HtmlTree::kChildrenInline | inline_flag);
  }
  // A raw-text element: its opening tag, its body and, when it has one, its
  // closing tag.
  void raw_text(std::size_t start, std::size_t body, std::size_t close) {
    // Only the opening piece is reported to the parent; body and end belong to this element and
    // must not count as the parent's children.
    add_child(start, HtmlTree::Kind::Open, HtmlTree::kChildrenInline);
    push(body, HtmlTree::Kind::Body, 0);
    push(close, close == kNoClose ? HtmlTree::Kind::End : HtmlTree::Kind::Close, 0);
  }
  void open(std::size_t start, std::string name) {
    // The index is taken before the push, so it points at the opening piece that close_one later
    // completes. The parent learns of this child only at that point.
    open_.push_back({tree_.size(), std::move(name), true});
    push(start, HtmlTree::Kind::Open, 0);
  }
  std::size_t open_count() const { return open_.size(); }
  const std::string& innermost_name() const { return open_.back().name; }

  // Ends the innermost open element, at `at` with a closing tag or, with
  // kind End, implicitly.
  void close_one(std::size_t at, HtmlTree::Kind kind) {
    // Needs at least one open element, as innermost_name does. The entry is popped first so that
    // note_child below reaches the parent and not the element itself.
    const OpenElement element = std::move(open_.back());
    open_.pop_back();
    push(at, kind, 0);
    std::uint8_t flags = element.children_inline ? HtmlTree::kChildrenInline : 0;
    if (element.children_inline && member(kInline, element.name)) flags |= HtmlTree::kInline;
    // Or-ing works because open() stored the kind with no flags set.
    tree_.kinds_[element.index] |= flags;
    note_child(flags & HtmlTree::kInline);
  }
  // False when no open element has the name.
  bool close_named(std::string_view name, std::size_t at) {
    // Searches from the innermost element outwards. At "</div>" in "<div><p><b>x</div>", "b" and
    // "p" get an End and "div" a Close, three pieces with the same offset.
    for (std::size_t k = open_.size(); k-- > 0;) {
      if (open_[k].name != name) continue;
      while (open_.size() > k + 1) close_one(at, HtmlTree::Kind::End);
      close_one(at, HtmlTree::Kind::Close);
      return true;
    }
    return false;
  }
  HtmlTree finish() {
    while (!open_.empty()) close_one(tree_.html_.size(), HtmlTree::Kind::End);
    // Moves the tree out, so the builder must not be used afterwards.
    return std::move(tree_);
  }

  static constexpr std::size_t kNoClose = static_cast<std::size_t>(-1);

 private:
  struct OpenElement {
    std::size_t index;
    std::string name;
    // Starts true and can only be cleared, so an element without children keeps it.
    bool children_inline;
  };

  void push(std::size_t start, HtmlTree::Kind kind, std::uint8_t flags) {
    if (start == kNoClose) start = tree_.html_.size();
    // Offsets are narrowed to 32 bits, so kMaxHtmlTreeBytes has to stay within that range.
    tree_.starts_.push_back(static_cast<std::uint32_t>(start));
    // Kind and flags share one byte, so their bits must not overlap.
    tree_.kinds_.push_back(static_cast<std::uint8_t>(kind) | flags);
  }
  void note_child(bool inline_child) {
    if (!open_.empty() && !inline_child) open_.back().children_inline = false;
  }
  void add_child(std::size_t start, HtmlTree::Kind kind, std::uint8_t flags) {
    push(start, kind, flags);
    note_child(flags & HtmlTree::kInline);
  }

  HtmlTree tree_;
  std::vector<OpenElement> open_;
};

// Expects a tag that begins with "<" or "</": "</DIV >" gives "div" and "<br/>" gives "br".
std::string html_tag_name(std::string_view tag) {
  std::size_t at = tag.starts_with("</") ? 2 : 1;
  std::string name;
  for (; at < tag.size(); ++at) {
    const char c = tag[at];
    if (is_html_space(c) || c == '/' || c == '>') break;
    name.push_back(ascii_lower(c));
  }
  return name;
}

HtmlTree read_html_tree(std::string_view html) {
  // Too large a page gives an empty tree, the same type of answer as success, so callers get no
  // separate error.
  if (html.size() > kMaxHtmlTreeBytes) return {};
  HtmlTreeBuilder tree(html);
  // `i` is where the search goes on, `text_start` where the text not yet recorded began; they part
  // when a "<" turns out to be plain text.
  std::size_t text_start = 0;
  const auto flush_text = [&](std::size_t end) {
    if (end > text_start) tree.text(text_start);
  };
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::string_view rest = html.substr(lt);
    std::size_t end = 0;
    // Comments are tested before other "<!" markup, which ends at the first ">" and would cut
    // "<!-- a > b -->" short.
    if (rest.starts_with("<!--")) {
      const std::size_t close = html.find("-->", lt + 4);
      end = close == std::string_view::npos ? html.size() : close + 3;
      flush_text(lt);
      tree.raw(lt);
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      const std::size_t close = html.find('>', lt + 2);
      end = close == std::string_view::npos ? html.size() : close + 1;
      flush_text(lt);
      tree.raw(lt);
    } else if (rest.size() > 2 && rest[1] == '/' && is_ascii_letter(rest[2])) {
      end = tag_end(html, lt);
      flush_text(lt);
      if (!tree.close_named(html_tag_name(html.substr(lt, end - lt)), lt)) tree.raw(lt);
    } else if (rest.size() > 1 && is_ascii_letter(rest[1])) {
      end = tag_end(html, lt);
      flush_text(lt);
      const std::string_view open = html.substr(lt, end - lt);
      std::string name = html_tag_name(open);
      // The implicit end comes before the new piece is recorded, so the new element becomes a
      // sibling and not a child.
      if (tree.open_count() > 0 && closes_implicitly(name, tree.innermost_name()))
        tree.close_one(lt, HtmlTree::Kind::End);
      // At the depth limit further elements are recorded as leaves, which bounds the stack. A "/>"
      // makes a leaf of any element, even "<div/>".
      if (member(kVoid, name) || open.ends_with("/>") || tree.open_count() >= kMaxOpenElements) {
        tree.leaf(lt, name);
      } else if (member(kRawText, name)) {
        const std::size_t close = raw_text_close(html, end, name);
        if (close == std::string_view::npos) {
          // With no closing tag the body runs to the end of the page.
          tree.raw_text(lt, end, HtmlTreeBuilder::kNoClose);
          end = html.size();
        } else {
          tree.raw_text(lt, end, close);
          const std::size_t gt = html.find('>', close);
          end = gt == std::string_view::npos ? html.size() : gt + 1;
        }
      } else {
        tree.open(lt, std::move(name));
      }
    } else {
      i = lt + 1;  // an ordinary "<" stays part of the text
      continue;
    }
    i = text_start = end;
  }
  // The trailing text is recorded before finish() ends the open elements, so it still falls inside
  // them.
  flush_text(html.size());
  return tree.finish();
}

}  // namespace doskel::core
