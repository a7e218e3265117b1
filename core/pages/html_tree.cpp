#include "core/pages/html_tree.hpp"

#include <algorithm>
#include <array>

#include "base/text/ascii.hpp"

namespace doskel::core {
namespace {

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

constexpr std::array kVoid = {"br",   "hr",   "col",   "img",   "wbr",   "area",  "base",
                              "link", "meta", "embed", "input", "param", "track", "source"};
constexpr std::array kRawText = {"pre", "style", "script", "textarea"};
constexpr std::array kInline = {
    "a",    "b",    "i",    "q",    "s",    "u",     "br",    "em",    "tt",     "bdi",    "bdo",
    "dfn",  "img",  "kbd",  "sub",  "sup",  "var",   "wbr",   "abbr",  "cite",   "code",   "data",
    "font", "mark", "samp", "span", "time", "input", "label", "small", "button", "strike", "strong"};

template <std::size_t N>
bool member(const std::array<const char*, N>& table, std::string_view name) {
  return std::ranges::any_of(table, [&](const char* entry) { return name == entry; });
}

// Which open element a new opening tag closes first, looking only at the
// innermost one.
bool closes_implicitly(std::string_view opening, std::string_view open) {
  if (opening == "td" || opening == "th") return open == "td" || open == "th";
  return opening == open &&
         (open == "p" || open == "option" || open == "li" || open == "tr" || open == "dt" || open == "dd");
}

// Just after the tag's ">", skipping quoted values that follow "=".
std::size_t tag_end(std::string_view html, std::size_t at) {
  bool after_equals = false;
  for (std::size_t i = at + 1; i < html.size(); ++i) {
    const char c = html[i];
    if (c == '>') return i + 1;
    if ((c == '"' || c == '\'') && after_equals) {
      const std::size_t close = html.find(c, i + 1);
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
    if (after > html.size()) return std::string_view::npos;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) same = ascii_lower(html[at + 2 + k]) == name[k];
    if (!same) continue;
    if (after == html.size() || !(is_ascii_letter(html[after]) || is_ascii_digit(html[after]))) return at;
  }
  return std::string_view::npos;
}

bool computes_inline(const HtmlNode& node) {
  if (node.kind == HtmlNode::Kind::Text) return true;
  if (node.kind == HtmlNode::Kind::Raw) return false;
  return member(kInline, node.name) && !node.body &&
         std::ranges::all_of(node.children, [](const HtmlNode& child) { return child.inline_node; });
}

class TreeBuilder {
 public:
  void add(HtmlNode node) {
    if (node.kind != HtmlNode::Kind::Element) node.inline_node = node.kind == HtmlNode::Kind::Text;
    (open_.empty() ? top_ : open_.back().children).push_back(std::move(node));
  }
  void add_complete(HtmlNode element) {
    element.inline_node = computes_inline(element);
    add(std::move(element));
  }
  void open(HtmlNode element) { open_.push_back(std::move(element)); }
  std::size_t open_count() const { return open_.size(); }
  const std::string& innermost_name() const { return open_.back().name; }

  // Closes the innermost open element.
  void close_one() {
    HtmlNode element = std::move(open_.back());
    open_.pop_back();
    add_complete(std::move(element));
  }
  // False when no open element has the name.
  bool close_named(std::string_view name, std::string_view close_tag) {
    for (std::size_t k = open_.size(); k-- > 0;) {
      if (open_[k].name != name) continue;
      while (open_.size() > k + 1) close_one();
      open_.back().close = close_tag;
      close_one();
      return true;
    }
    return false;
  }
  std::vector<HtmlNode> finish() {
    while (!open_.empty()) close_one();
    return std::move(top_);
  }

 private:
  std::vector<HtmlNode> top_;
  std::vector<HtmlNode> open_;
};

HtmlNode raw_node(std::string_view text) {
  HtmlNode node;
  node.kind = HtmlNode::Kind::Raw;
  node.text = text;
  return node;
}

}  // namespace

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

std::vector<HtmlNode> read_html_nodes(std::string_view html) {
  TreeBuilder tree;
  std::size_t text_start = 0;
  const auto flush_text = [&](std::size_t end) {
    if (end > text_start) tree.add(HtmlNode{HtmlNode::Kind::Text, html.substr(text_start, end - text_start)});
  };
  std::size_t i = 0;
  while (i < html.size()) {
    const std::size_t lt = html.find('<', i);
    if (lt == std::string_view::npos) break;
    const std::string_view rest = html.substr(lt);
    std::size_t end = 0;
    if (rest.starts_with("<!--")) {
      const std::size_t close = html.find("-->", lt + 4);
      end = close == std::string_view::npos ? html.size() : close + 3;
      flush_text(lt);
      tree.add(raw_node(html.substr(lt, end - lt)));
    } else if (rest.starts_with("<?") || rest.starts_with("<!")) {
      const std::size_t close = html.find('>', lt + 2);
      end = close == std::string_view::npos ? html.size() : close + 1;
      flush_text(lt);
      tree.add(raw_node(html.substr(lt, end - lt)));
    } else if (rest.size() > 2 && rest[1] == '/' && is_ascii_letter(rest[2])) {
      end = tag_end(html, lt);
      flush_text(lt);
      const std::string_view tag = html.substr(lt, end - lt);
      if (!tree.close_named(html_tag_name(tag), tag)) tree.add(raw_node(tag));
    } else if (rest.size() > 1 && is_ascii_letter(rest[1])) {
      end = tag_end(html, lt);
      flush_text(lt);
      HtmlNode element;
      element.kind = HtmlNode::Kind::Element;
      element.open = html.substr(lt, end - lt);
      element.name = html_tag_name(element.open);
      if (tree.open_count() > 0 && closes_implicitly(element.name, tree.innermost_name())) tree.close_one();
      if (member(kVoid, element.name) || element.open.ends_with("/>") ||
          tree.open_count() >= kMaxOpenElements) {
        tree.add_complete(std::move(element));
      } else if (member(kRawText, element.name)) {
        const std::size_t close = raw_text_close(html, end, element.name);
        if (close == std::string_view::npos) {
          element.body = html.substr(end);
          end = html.size();
        } else {
          element.body = html.substr(end, close - end);
          const std::size_t gt = html.find('>', close);
          const std::size_t close_end = gt == std::string_view::npos ? html.size() : gt + 1;
          element.close = html.substr(close, close_end - close);
          end = close_end;
        }
        tree.add_complete(std::move(element));
      } else {
        tree.open(std::move(element));
      }
    } else {
      i = lt + 1;  // an ordinary "<" stays part of the text
      continue;
    }
    i = text_start = end;
  }
  flush_text(html.size());
  return tree.finish();
}

}  // namespace doskel::core
