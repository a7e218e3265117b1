#include "core/toml/toml_shape.hpp"
#include "base/error.hpp"

namespace doskel::core {

Result<void> check_toml_shape(std::string_view text) {
  enum class In { code, comment, basic, literal, multi_basic, multi_literal };
  In in = In::code;
  int dots = 0;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const std::string_view rest = text.substr(i);
    if (c == '\n') {
      dots = 0;
      if (in == In::comment || in == In::basic || in == In::literal) in = In::code;
      continue;
    }
    switch (in) {
      case In::comment:
        break;
      case In::basic:
        if (c == '\\')
          ++i;
        else if (c == '"')
          in = In::code;
        break;
      case In::literal:
        if (c == '\'') in = In::code;
        break;
      case In::multi_basic:
        if (c == '\\') {
          ++i;
        } else if (rest.starts_with("\"\"\"")) {
          in = In::code;
          i += 2;
        }
        break;
      case In::multi_literal:
        if (rest.starts_with("'''")) {
          in = In::code;
          i += 2;
        }
        break;
      case In::code:
        if (rest.starts_with("\"\"\"")) {
          in = In::multi_basic;
          i += 2;
        } else if (rest.starts_with("'''")) {
          in = In::multi_literal;
          i += 2;
        } else if (c == '"') {
          in = In::basic;
        } else if (c == '\'') {
          in = In::literal;
        } else if (c == '#') {
          in = In::comment;
        } else if (c == '.') {
          if (++dots > kMaxDotsPerLine) return fail("a line holds a key of too many parts");
        } else if (c == '[' || c == '{') {
          if (++depth > kMaxNesting) return fail("the values are nested too deeply");
        } else if (c == ']' || c == '}') {
          if (depth > 0) --depth;
        }
        break;
    }
  }
  return {};
}

}  // namespace doskel::core
