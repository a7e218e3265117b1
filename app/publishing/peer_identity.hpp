// The account's key pair for shared page data: kept on the account server
// and in this computer's keychain, handed to the front end (which makes it
// when neither holds one), its public key noted in the library; and another
// account's public keys found by e-mail address. The back end never uses
// the keys itself: it checks only that the four members are texts.
//
// The whole pair, private keys included, is kept on the account server:
// the account's other computers read it there.
//
// Blocking (the account server and the keychain, one step after the other):
// the commands' bodies run on the blocking pool.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app::publishing {

inline constexpr std::string_view kSignInToShare = "Sign in to your Doskel account to share data.";
inline constexpr std::string_view kNotAKeyPair = "That is not a key pair.";

// The keychain as the peer-identity commands reach it; a test counts and
// scripts its calls.
class PeerSecrets {
 public:
  virtual ~PeerSecrets() = default;
  // None for a missing entry and for any keychain failure.
  virtual std::optional<std::string> read(std::string_view name) = 0;
  // A failure answers the keychain's error text.
  virtual Result<void> save(std::string_view name, std::string_view value) = 0;
};

// The keychain, or its in-memory stand-in while the keychain is off.
PeerSecrets& system_peer_secrets();

// The keychain entry of an account's pair on a server:
// "gun-pair:<server without trailing slashes>:<account>".
std::string gun_pair_name(std::string_view server, std::string_view account);
// The library note of an account's public key: "gun-owner:<account>".
std::string gun_owner_key(std::string_view account);

// The library server's client, else the default server's web client; it
// must hold a session, else "Sign in to your Doskel account to share data.".
Result<std::shared_ptr<ApiClient>> sharing_client(const AppState& state);

// {"account", "relay", "arbiter", "pair"}: the pair the server holds (the
// keychain's copy replaced when it differs), or the keychain's copy sent to
// a server that lost its own, or null.
Result<nlohmann::ordered_json> gun_identity(AppState& state, PeerSecrets& secrets);

// Keeps a pair the front end made: on the server first, then in the
// keychain. Only the four texts `pub`, `priv`, `epub`, `epriv` are kept.
Result<void> gun_identity_save(AppState& state, PeerSecrets& secrets, const nlohmann::json& pair);

// The server's answer for the address (trimmed) as it came, or null when
// the server knows nobody with a pair there.
Result<nlohmann::ordered_json> gun_lookup(AppState& state, std::string_view email);

}  // namespace doskel::app::publishing
