#include "base/env/env_var.hpp"

#include <cstdlib>

#include "base/text/utf8.hpp"

namespace doskel {

std::optional<std::string> env_var_trimmed(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace doskel
