#include "base/process/child_environment.hpp"

#include <unistd.h>

#include "base/process/secret_environment.hpp"

namespace doskel {

bool hidden_from_children(std::string_view name) {
  if (name.starts_with("BRISEL_")) return true;
  for (auto secret : secret_variable_names())
    if (name == secret) return true;
  return false;
}

std::vector<std::string> child_environment() {
  std::vector<std::string> entries;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    if (!hidden_from_children(text.substr(0, text.find('=')))) entries.emplace_back(text);
  }
  return entries;
}

}  // namespace doskel
