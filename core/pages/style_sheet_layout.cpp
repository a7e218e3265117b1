#include "core/pages/style_sheet_layout.hpp"

#include <memory>

#include "core/pages/source_text.hpp"

namespace doskel::core {
namespace {

struct CssItem {
  enum class Kind { Decl, Comment, Block };
  Kind kind = Kind::Decl;
  std::string text;  // a statement, a comment or a block's selector
  std::vector<CssItem> items;
};

bool is_property_name(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '*'))
      return false;
  return true;
}

struct CssLines {
  LayoutLines& lines;
  std::size_t bytes = 0;
  std::size_t max_bytes;
  bool full() const { return bytes > max_bytes; }
  void push_back(std::string_view line) {
    bytes += line.size() + 1;
    lines.add({}, 0, line);
  }
};

void format_css_items(const std::vector<CssItem>& items, const std::string& indent, CssLines& lines) {
  for (const CssItem& item : items) {
    if (lines.full()) return;
    switch (item.kind) {
      case CssItem::Kind::Decl: {
        const std::size_t colon = item.text.find(':');
        const std::string_view text = item.text;
        if (colon != std::string::npos && is_property_name(trim_ascii(text.substr(0, colon))))
          lines.push_back(indent + std::string(trim_ascii(text.substr(0, colon))) + ": " +
                          std::string(trim_ascii(text.substr(colon + 1))) + ";");
        else
          lines.push_back(indent + item.text + ";");
        break;
      }
      case CssItem::Kind::Comment:
        lines.push_back(indent + std::string(trim_ascii(item.text)));
        break;
      case CssItem::Kind::Block:
        if (item.items.empty()) {
          lines.push_back(indent + item.text + " {}");
        } else {
          lines.push_back(indent + item.text + " {");
          format_css_items(item.items, indent + "  ", lines);
          lines.push_back(indent + "}");
        }
        break;
    }
  }
}

}  // namespace

std::string normalize_css_text(std::string_view text) {
  text = trim_ascii(text);
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      const std::size_t end = quoted_end(text, i);
      out.append(text.substr(i, end - i));
      i = end;
    } else if (is_ascii_space(c)) {
      while (i < text.size() && is_ascii_space(text[i])) ++i;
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
  // Open blocks wait on the stack and join their parent when they close.
  std::vector<CssItem> stack(1, CssItem{CssItem::Kind::Block, "", {}});
  std::string current;
  int parens = 0;
  const auto end_statement = [&] {
    std::string text = normalize_css_text(current);
    if (!text.empty()) stack.back().items.push_back({CssItem::Kind::Decl, std::move(text), {}});
    current.clear();
  };
  const auto close_block = [&] {
    CssItem block = std::move(stack.back());
    stack.pop_back();
    stack.back().items.push_back(std::move(block));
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
      if (!trim_ascii(current).empty()) {
        current.append(sheet.substr(i, end - i));
      } else {
        current.clear();
        stack.back().items.push_back({CssItem::Kind::Comment, std::string(sheet.substr(i, end - i)), {}});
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
    } else if (c == '{' && parens == 0 && stack.size() < kMaxStyleBlocks) {
      stack.push_back({CssItem::Kind::Block, normalize_css_text(current), {}});
      current.clear();
      continue;
    } else if (c == '}') {
      end_statement();
      if (stack.size() > 1) close_block();
      parens = 0;
      continue;
    }
    current.push_back(c);
  }
  end_statement();
  while (stack.size() > 1) close_block();
  CssLines lines{out, 0, max_bytes};
  format_css_items(stack.front().items, std::string(indent), lines);
}

std::vector<std::string> format_style_sheet(std::string_view sheet, std::string_view indent,
                                            std::size_t max_bytes) {
  CollectedLayoutLines lines;
  format_style_sheet(sheet, indent, max_bytes, lines);
  return std::move(lines.lines);
}

}  // namespace doskel::core
