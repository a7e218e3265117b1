#include "core/pages/style_sheet_layout.hpp"

#include <memory>

#include "base/text/ascii.hpp"
#include "core/pages/source_text.hpp"

namespace doskel::core {
namespace {

bool is_property_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '*'))
      return false;
  return true;
}

// Writes the sheet's lines as its statements end, so a large sheet is never
// held as a tree of rules. A block's own line waits until its first item or
// its end shows whether it is empty ("a {}") or opens lines of its own.
class CssLines {
 public:
  CssLines(LayoutLines& lines, std::string_view indent, std::size_t max_bytes)
      : lines_(lines), indent_(indent), max_bytes_(max_bytes) {}

  void open_block(std::string selector) { blocks_.push_back({std::move(selector), false}); }
  std::size_t open_blocks() const { return blocks_.size(); }

  void declaration(std::string_view text) {
    if (!start_item()) return;
    const std::size_t colon = text.find(':');
    if (colon != std::string::npos && is_property_name(trim_ascii_space(text.substr(0, colon)))) {
      line_.append(trim_ascii_space(text.substr(0, colon)));
      line_.append(": ");
      line_.append(trim_ascii_space(text.substr(colon + 1)));
    } else {
      line_.append(text);
    }
    line_.push_back(';');
    push_line();
  }
  void comment(std::string_view text) {
    if (!start_item()) return;
    line_.append(trim_ascii_space(text));
    push_line();
  }
  // Once the lines are full, only the blocks already opened on a line are
  // closed.
  void close_block() {
    const Block block = std::move(blocks_.back());
    blocks_.pop_back();
    if (block.shown) {
      start_line(blocks_.size());
      line_.push_back('}');
      push_line();
    } else if (start_item()) {
      line_.append(block.selector);
      line_.append(" {}");
      push_line();
    }
  }

 private:
  struct Block {
    std::string selector;
    bool shown;  // its "selector {" line is written
  };

  // Writes the lines of the blocks that now hold an item and starts the
  // item's line; false once the lines are full, when nothing more is added.
  bool start_item() {
    for (std::size_t depth = 0; depth < blocks_.size(); ++depth) {
      if (blocks_[depth].shown) continue;
      if (!room_left()) return false;
      blocks_[depth].shown = true;
      start_line(depth);
      line_.append(blocks_[depth].selector);
      line_.append(" {");
      push_line();
    }
    if (!room_left()) return false;
    start_line(blocks_.size());
    return true;
  }
  // Whether another item may start: every item, a block's line among them,
  // is checked before it is written.
  bool room_left() {
    stopped_ = stopped_ || bytes_ > max_bytes_;
    return !stopped_;
  }
  void start_line(std::size_t depth) {
    line_.assign(indent_);
    line_.append(2 * depth, ' ');
  }
  void push_line() {
    bytes_ += line_.size() + 1;
    lines_.add({}, 0, line_);
  }

  LayoutLines& lines_;
  std::string_view indent_;
  std::size_t max_bytes_;
  std::size_t bytes_ = 0;
  bool stopped_ = false;
  std::string line_;
  // The open blocks, outermost first; the sheet itself is not one.
  std::vector<Block> blocks_;
};

}  // namespace

std::string normalize_css_text(std::string_view text) {
  text = trim_ascii_space(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = quoted_end(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else if (ascii_is_space(c)) {
      while (i < text.size() && ascii_is_space(text[i])) ++i;
      out.push_back(' ');
    } else {
      out.push_back(c);
      ++i;
    }
  }
  return out;
}

void format_style_sheet(std::string_view sheet, std::string_view indent, std::size_t max_bytes,
                        LayoutLines& out) {
  CssLines lines(out, indent, max_bytes);
  std::string current;
  int parens = 0;
  const auto end_statement = [&] {
    const std::string text = normalize_css_text(current);
    if (!text.empty()) lines.declaration(text);
    current.clear();
  };
  for (std::size_t i = 0; i < sheet.size();) {
    const char c = sheet[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = quoted_end(sheet, i);
      current.append(sheet.substr(i, end - i));
      i = end;
      continue;
    }
    if (c == '/' && i + 1 < sheet.size() && sheet[i + 1] == '*') {
      const std::size_t close = sheet.find("*/", i + 2);
      const std::size_t end = close == std::string_view::npos ? sheet.size() : close + 2;
      if (!trim_ascii_space(current).empty()) {
        current.append(sheet.substr(i, end - i));
      } else {
        current.clear();
        lines.comment(sheet.substr(i, end - i));
      }
      i = end;
      continue;
    }
    ++i;
    if (c == '(') {
      ++parens;
    } else if (c == ')') {
      if (parens > 0) --parens;
    } else if (c == ';' && parens == 0) {
      end_statement();
      continue;
    } else if (c == '{' && parens == 0 && lines.open_blocks() + 1 < kMaxStyleBlocks) {
      lines.open_block(normalize_css_text(current));
      current.clear();
      continue;
    } else if (c == '}') {
      end_statement();
      if (lines.open_blocks() > 0) lines.close_block();
      parens = 0;
      continue;
    }
    current.push_back(c);
  }
  end_statement();
  while (lines.open_blocks() > 0) lines.close_block();
}

std::vector<std::string> format_style_sheet(std::string_view sheet, std::string_view indent,
                                            std::size_t max_bytes) {
  CollectedLayoutLines lines;
  format_style_sheet(sheet, indent, max_bytes, lines);
  return std::move(lines.lines);
}

}  // namespace doskel::core
