#include "base/env/env_var.hpp"

#include <cstdlib>

#include "base/process/secret_environment.hpp"
#include "base/text/utf8.hpp"

namespace doskel {

namespace {

std::optional<std::string> trimmed_text(std::string_view value) {
  if (!is_valid_utf8(value)) return std::nullopt;
  const std::string_view trimmed = trim_unicode_space(value);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::optional<std::string> env_var_trimmed(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return trimmed_text(value);
}

std::optional<std::string> secret_var_trimmed(std::string_view name) {
  const auto value = secret_variable(name);
  if (!value) return std::nullopt;
  return trimmed_text(*value);
}

}  // namespace doskel
