// A forgiving read of an HTML document into one flat list of pieces in
// document order, each a slice of the input, so a page can be laid out again
// without being rewritten.
//
// The pieces follow each other without gaps or overlap and cover the whole
// page, so a piece is only where it starts and what it is: five bytes, where
// a page of tiny tags has a piece every few bytes. An element is its opening
// tag, then its children (or the body of a raw-text element), then a closing
// entry: its closing tag, or an empty end where it was closed implicitly.
// Void and self-closing elements, and those past the depth limit, are their
// opening tag alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::core {

// Keeps the tree no deeper than this many open elements.
inline constexpr std::size_t kMaxOpenElements = 200;

// Offsets are 32 bits; a longer page is read as nothing.
inline constexpr std::size_t kMaxHtmlTreeBytes = std::numeric_limits<std::uint32_t>::max();

class HtmlTree {
 public:
  enum class Kind : std::uint8_t {
    Text,
    Raw,    // a comment, a declaration or a closing tag that closes nothing
    Open,   // an element's opening tag
    Body,   // the content of a raw-text element, right after its opening tag
    Close,  // the closing tag that ends the innermost element
    End,    // ends the innermost element where it was closed implicitly; empty
  };

  HtmlTree() = default;
  std::string_view html() const { return html_; }
  std::size_t size() const { return starts_.size(); }

  Kind kind(std::size_t k) const { return static_cast<Kind>(kinds_[k] & kKindMask); }
  std::size_t start(std::size_t k) const { return starts_[k]; }
  std::size_t end(std::size_t k) const { return k + 1 < starts_.size() ? starts_[k + 1] : html_.size(); }
  std::string_view text(std::size_t k) const { return html_.substr(start(k), end(k) - start(k)); }

  // Whether the piece ends the element whose children come before it.
  bool ends_element(std::size_t k) const { return kind(k) == Kind::Close || kind(k) == Kind::End; }
  // Open: the element has no children, body or closing entry.
  bool is_leaf(std::size_t k) const { return (kinds_[k] & kLeaf) != 0; }
  // Text, and elements of inline kind holding only inline nodes and no body.
  bool is_inline(std::size_t k) const { return (kinds_[k] & kInline) != 0; }
  // Open: every child is inline (true when there are none).
  bool children_inline(std::size_t k) const { return (kinds_[k] & kChildrenInline) != 0; }

 private:
  friend class HtmlTreeBuilder;
  static constexpr std::uint8_t kKindMask = 0x07;
  static constexpr std::uint8_t kLeaf = 0x08;
  static constexpr std::uint8_t kInline = 0x10;
  static constexpr std::uint8_t kChildrenInline = 0x20;

  std::string_view html_;
  std::vector<std::uint32_t> starts_;
  std::vector<std::uint8_t> kinds_;
};

// The tag's name after "<" or "</", ASCII letters lowered.
std::string html_tag_name(std::string_view tag);

// One left-to-right pass; never fails. The tree refers to `html`, which must
// outlive it.
HtmlTree read_html_tree(std::string_view html);

// The white space of HTML's parsing rules (no vertical tab, no other
// Unicode spaces).
inline bool is_html_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

}  // namespace doskel::core
