// Where a provider's key comes from: its environment variable wins; else the
// keychain entry named by the provider id, unless the keychain is disabled.
// The keychain itself belongs to the application shell, which installs a
// reader at start-up; until then no entry is found. Keys are never logged.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/llm/provider.hpp"

namespace doskel::core::llm {

// Answers the stored password of a keychain account, or nothing (also on a
// keychain error).
using KeychainReader = std::function<std::optional<std::string>(std::string_view account)>;

void set_keychain_reader(KeychainReader reader);

// True when BRISEL_NO_KEYCHAIN, trimmed, holds a value other than "0". Read
// afresh on every call.
bool keychain_disabled();

// The account of the provider's keychain entry (under the application's
// keychain service): the provider id, a custom provider's whole id.
std::string provider_keychain_entry(const Provider& provider);

std::optional<std::string> provider_api_key(const Provider& provider);

}  // namespace doskel::core::llm
