// The operating system's keychain: generic password entries under the
// service "com.halvern.doskel", one per account name, reached through
// libsecret on the desktop's Secret Service.
//
// Each call blocks the calling thread (a pool thread: never the main
// thread) for at most KEYCHAIN_TIME_LIMIT. A keyring that wants to be
// unlocked would show a prompt and wait for the person; the call gives up
// instead and answers that the keychain is out of reach, so no command hangs
// on a dialog nobody asked for. Any thread may call; no lock is held.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace doskel::app {

inline constexpr std::string_view KEYCHAIN_SERVICE = "com.halvern.doskel";
inline constexpr std::chrono::seconds KEYCHAIN_TIME_LIMIT{5};

enum class KeychainErrorKind : std::uint8_t {
  PlatformFailure,  // the platform call failed
  NoStorageAccess,  // no Secret Service, a locked keyring, no answer in time
  NoEntry,          // no entry for this service and account
  BadEncoding,      // the stored bytes are not UTF-8
  BadAttribute,     // a service or account name the Secret Service cannot hold
  Ambiguous,        // more than one entry has this service and account
};

struct KeychainError {
  KeychainErrorKind kind;
  std::string text;  // the text a caller passes on to the person
};

// "Platform secure storage failure: <message>", "Couldn't access platform
// secure storage: <message>", "No matching entry found in secure storage",
// "Data is not UTF-8 encoded", "Attribute <name> is invalid: <reason>" (the
// message holds "<name> is invalid: <reason>"), "Entry is matched by
// <message>" (the message holds "<count> credentials: <list>").
KeychainError keychain_error(KeychainErrorKind kind, std::string_view message = {});

std::expected<std::string, KeychainError> keychain_read(std::string_view account);
// An entry under another service: the name an earlier version stored under.
std::expected<std::string, KeychainError> keychain_read(std::string_view service, std::string_view account);
// Replaces whatever the entry held.
std::expected<void, KeychainError> keychain_write(std::string_view account, std::string_view secret);
// NoEntry when there was nothing to delete.
std::expected<void, KeychainError> keychain_delete(std::string_view account);

}  // namespace doskel::app
