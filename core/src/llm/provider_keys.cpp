/*
 * Looks up a provider's API key, first in its environment variable and then through an installable
 * keychain reader. A blank variable counts as unset and falls through to the keychain.
 */
#include "llm/provider_keys.hpp"

#include <cstdlib>
#include <mutex>

namespace doskel::core::llm {
namespace {

std::mutex reader_mutex;
KeychainReader& reader_storage() {
  static auto* reader = new KeychainReader();
  return *reader;
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

void set_keychain_reader(KeychainReader reader) {
  std::lock_guard lock(reader_mutex);
  reader_storage() = std::move(reader);
}

bool keychain_disabled() {
  const char* value = std::getenv("BRISEL_NO_KEYCHAIN");
  // Unset, empty and "0" leave the keychain in use; any other value, even "false", turns it off.
  return value && *value && std::string_view(value) != "0";
}

std::string provider_keychain_entry(const Provider& provider) { return std::string(provider.id()); }

std::optional<std::string> provider_api_key(const Provider& provider) {
  const auto variable = provider_key_variable(provider);
  if (!variable.empty()) {
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // copy.
    if (const char* value = std::getenv(std::string(variable).c_str())) {
      const auto trimmed = trim(value);
      if (!trimmed.empty()) return std::string(trimmed);
    }
  }
  if (keychain_disabled()) return std::nullopt;
  // The reader is copied under the lock and called after its release, so a slow lookup does not
  // block set_keychain_reader.
  KeychainReader reader;
  {
    std::lock_guard lock(reader_mutex);
    reader = reader_storage();
  }
  if (!reader) return std::nullopt;
  auto stored = reader(provider_keychain_entry(provider));
  if (!stored || trim(*stored).empty()) return std::nullopt;
  return stored;
}

}  // namespace doskel::core::llm
