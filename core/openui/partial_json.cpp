#include "core/openui/partial_json.hpp"

#include "base/text/utf8.hpp"

namespace doskel::core {

namespace {

enum class Hex { Ok, Cut, Bad };

Hex read_hex4(std::string_view json, std::size_t at, char32_t& value) {
  value = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    if (at + k >= json.size()) return Hex::Cut;
    char c = json[at + k];
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return Hex::Bad;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return Hex::Ok;
}

void append_char(std::string& out, char32_t c) {
  // A lone surrogate cannot be written as UTF-8; it stands for U+FFFD.
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  out += utf8_encode(std::u32string_view(&c, 1));
}

}  // namespace

std::optional<PartialString> read_partial_json_string(std::string_view json) {
  PartialString read;
  std::size_t i = 0;
  // Every early answer below stops at the escape that is not whole yet.
  const auto finish = [&] {
    read.consumed = i;
    return std::optional<PartialString>(std::move(read));
  };
  while (i < json.size()) {
    char c = json[i];
    if (c == '"') {
      read.complete = true;
      return finish();
    }
    if (c != '\\') {
      // A run of plain bytes at once.
      std::size_t run = i + 1;
      while (run < json.size() && json[run] != '"' && json[run] != '\\') ++run;
      read.text.append(json.substr(i, run - i));
      i = run;
      continue;
    }
    if (i + 1 >= json.size()) return finish();
    char e = json[i + 1];
    switch (e) {
      case 'b':
        read.text += '\b';
        break;
      case 'f':
        read.text += '\f';
        break;
      case 'n':
        read.text += '\n';
        break;
      case 'r':
        read.text += '\r';
        break;
      case 't':
        read.text += '\t';
        break;
      case 'u': {
        char32_t code = 0;
        Hex hex = read_hex4(json, i + 2, code);
        if (hex == Hex::Bad) return std::nullopt;
        if (hex == Hex::Cut) return finish();
        std::size_t next = i + 6;
        if (code >= 0xD800 && code <= 0xDBFF) {
          // A high surrogate needs "\u" and a low one; the end of the text
          // before them only means the pair has not arrived yet.
          if (next >= json.size() || (json[next] == '\\' && next + 1 >= json.size())) return finish();
          if (json[next] != '\\' || json[next + 1] != 'u') return std::nullopt;
          char32_t low = 0;
          Hex low_hex = read_hex4(json, next + 2, low);
          if (low_hex == Hex::Bad) return std::nullopt;
          if (low_hex == Hex::Cut) return finish();
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          append_char(read.text, 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00));
          i = next + 6;
          continue;
        }
        append_char(read.text, code);
        i = next;
        continue;
      }
      default:
        read.text += e;
        break;
    }
    i += 2;
  }
  return finish();
}

}  // namespace doskel::core
