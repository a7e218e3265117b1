#include "base/process/secret_environment.hpp"

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

extern char** environ;

namespace doskel {
namespace {

constexpr std::array<std::string_view, 8> kSecretNames = {
    "ANTHROPIC_API_KEY", "OPENAI_API_KEY",       "MISTRAL_API_KEY",  "OPENROUTER_API_KEY",
    "OPENCODE_API_KEY",  "BRISEL_CLARIFIER_KEY", "BRISEL_VAULT_KEY", "BRISEL_API_TOKEN"};

std::mutex taken_lock;
std::map<std::string, std::string, std::less<>>& taken() {
  static auto* values = new std::map<std::string, std::string, std::less<>>();
  return *values;
}

bool is_secret(std::string_view name) {
  for (auto secret : kSecretNames)
    if (name == secret) return true;
  return false;
}

}  // namespace

std::span<const std::string_view> secret_variable_names() { return kSecretNames; }

void take_secret_environment() {
  std::lock_guard hold(taken_lock);
  for (char** entry = environ; entry && *entry;) {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    if (!is_secret(text.substr(0, equals))) {
      ++entry;
      continue;
    }
    taken()[std::string(text.substr(0, equals))] =
        equals == std::string_view::npos ? "" : std::string(text.substr(equals + 1));
    // The string the entry points at is the one the kernel shows to other
    // processes (for the environment the program was started with): its
    // value is overwritten, then the entry leaves the list as unsetenv
    // would take it out.
    if (equals != std::string_view::npos) std::memset(*entry + equals + 1, 0, text.size() - equals - 1);
    for (char** rest = entry; *rest; ++rest) rest[0] = rest[1];
  }
}

std::optional<std::string> secret_variable(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  std::lock_guard hold(taken_lock);
  const auto found = taken().find(name);
  if (found == taken().end()) return std::nullopt;
  return found->second;
}

}  // namespace doskel
