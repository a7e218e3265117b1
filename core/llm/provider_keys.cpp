/*
 * Finds a provider's key, first in the environment and then through the installed keychain reader.
 * The reader is shared by all threads and guarded by reader_mutex, both when it is set and when it
 * is fetched.
 */
#include "core/llm/provider_keys.hpp"

#include <mutex>

#include "base/env/env_var.hpp"
#include "base/text/ascii.hpp"

namespace doskel::core::llm {
namespace {

std::mutex reader_mutex;
// Never destroyed, so a lookup during process exit still finds a live object. Callers must hold
// reader_mutex.
KeychainReader& reader_storage() {
  static auto* reader = new KeychainReader();
  return *reader;
}

}  // namespace

void set_keychain_reader(KeychainReader reader) {
  std::lock_guard lock(reader_mutex);
  reader_storage() = std::move(reader);
}

bool keychain_disabled() {
  const auto value = env_var_trimmed("BRISEL_NO_KEYCHAIN");
  return value && *value != "0";
}

std::string provider_keychain_entry(const Provider& provider) { return std::string(provider.id()); }

std::optional<std::string> provider_api_key(const Provider& provider) {
  const auto variable = provider_key_variable(provider);
  if (!variable.empty()) {
    if (auto value = secret_var_trimmed(variable)) return value;
  }
  // Checked after the environment, so disabling the keychain leaves keys from variables working.
  if (keychain_disabled()) return std::nullopt;
  KeychainReader reader;
  {
    // Copies the reader so that it runs without the lock; a slow keychain then does not block
    // other callers.
    std::lock_guard lock(reader_mutex);
    reader = reader_storage();
  }
  if (!reader) return std::nullopt;
  auto stored = reader(provider_keychain_entry(provider));
  // A stored key is used as it is; a blank one counts as none.
  if (!stored || trim_ascii_space(*stored).empty()) return std::nullopt;
  return stored;
}

}  // namespace doskel::core::llm
