/*
 * Brings the account's key pair into step between the account server and the keychain, and finds
 * other accounts' public keys. The calls that reach the server start from sharing_client, which
 * insists on a session, and the pair is then filed under a name made of server and account. Where
 * the two copies differ, the server's wins; the keychain's is sent up only when the server has
 * none. The public key is noted in the library last, once the pair is settled.
 */
#include "app/publishing/peer_identity.hpp"

#include <array>

#include "app/platform/fetch/relay_gate.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "app/state/account/session_keeping.hpp"
#include "base/text/utf8.hpp"
#include "core/account/account_calls.hpp"

namespace doskel::app::publishing {
namespace {

using ojson = nlohmann::ordered_json;
namespace account = core::account;

class KeychainPeerSecrets final : public PeerSecrets {
 public:
  std::optional<std::string> read(std::string_view name) override { return read_secret(name); }
  Result<void> save(std::string_view name, std::string_view value) override {
    return save_secret(name, value);
  }
};

constexpr std::array<const char*, 4> kPairMembers = {"pub", "priv", "epub", "epriv"};

// Compact text for the keychain and for comparing. Invalid UTF-8 is replaced, so dumping does not
// throw on it.
std::string pair_text(const ojson& pair) {
  return pair.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

// Deep equality whatever the order of members.
bool same_pair(const ojson& a, const ojson& b) {
  // ordered_json compares members in sequence, so {"pub", "priv"} and {"priv", "pub"} would
  // differ. Parsing into plain json sorts the members by name first.
  return nlohmann::json::parse(pair_text(a), nullptr, false) ==
         nlohmann::json::parse(pair_text(b), nullptr, false);
}

// The keychain's copy: a missing, empty or unreadable entry is none.
std::optional<ojson> local_pair(PeerSecrets& secrets, const std::string& name) {
  const std::optional<std::string> text = secrets.read(name);
  if (!text || text->empty()) return std::nullopt;
  // With exceptions off, broken text gives a discarded value, which the next line turns into "no
  // pair".
  ojson value = ojson::parse(*text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// The signed-in account's id, asked of the server.
Result<std::string> sharing_account(ApiClient& client) {
  auto me = account::api_auth_me(client);
  if (!me) return std::unexpected(me.error());
  // The request can succeed and still name no account; that is treated like not being signed in.
  if (!*me) return fail(std::string(kSignInToShare));
  return (*me)->id;
}

// Does nothing without a library or when the pair has no text under "pub", so callers may pass the
// null pair of an account that has none yet.
void note_owner(AppState& state, const std::string& account_id, const ojson& pair) {
  if (!state.store || !pair.is_object() || !pair.contains("pub") || !pair.at("pub").is_string()) return;
  state.store->meta_set(gun_owner_key(account_id), pair.at("pub").get<std::string>());
}

ojson optional_text(const std::optional<std::string>& text) { return text ? ojson(*text) : ojson(); }

}  // namespace

PeerSecrets& system_peer_secrets() {
  // One instance for the whole process, made on the first call, so the returned reference stays
  // valid.
  static KeychainPeerSecrets secrets;
  return secrets;
}

// Trailing slashes are dropped so that one server written two ways shares an entry: "host//" with
// account "7" gives "gun-pair:host:7", as "host" does.
std::string gun_pair_name(std::string_view server, std::string_view account_id) {
  while (server.ends_with('/')) server.remove_suffix(1);
  return "gun-pair:" + std::string(server) + ":" + std::string(account_id);
}

std::string gun_owner_key(std::string_view account_id) { return "gun-owner:" + std::string(account_id); }

Result<std::shared_ptr<ApiClient>> sharing_client(const AppState& state) {
  std::shared_ptr<ApiClient> client = state.api;
  if (!client) {
    auto web = gallery_api(nullptr);
    if (!web) return std::unexpected(web.error());
    client = *web;
  }
  // Checked for either client, so callers can send straight away without testing the session
  // again.
  if (!account::api_is_signed_in(*client)) return fail(std::string(kSignInToShare));
  return client;
}

Result<ojson> gun_identity(AppState& state, PeerSecrets& secrets) {
  auto client = sharing_client(state);
  if (!client) return std::unexpected(client.error());
  ApiClient& server = **client;
  auto account_id = sharing_account(server);
  if (!account_id) return std::unexpected(account_id.error());
  // All four members exist from the start; the early return below leaves relay, arbiter and pair
  // null.
  ojson identity = {{"account", *account_id}, {"relay", nullptr}, {"arbiter", nullptr}, {"pair", nullptr}};
  // A server that keeps no shared data: the keychain is not even read.
  if (!server.gun_relay()) return identity;
  identity["relay"] = *server.gun_relay();
  // The main window's data host keeps the spaces in step there.
  open_way_to_relay(*server.gun_relay());
  identity["arbiter"] = optional_text(server.gun_arbiter());

  const std::string name = gun_pair_name(server.base(), *account_id);
  const std::optional<ojson> local = local_pair(secrets, name);
  account::ApiRequest request;
  request.path = "/v1/gun/pair";
  auto answer = server.send(request);
  ojson pair;
  if (answer) {
    auto kept = account::api_response_json<ojson>(*answer);
    if (!kept) return std::unexpected(kept.error());
    // The keychain is written only when its copy is missing or different. If that write fails, the
    // whole call fails and no pair is handed out.
    if (!local || !same_pair(*local, *kept))
      if (auto saved = secrets.save(name, pair_text(*kept)); !saved) return std::unexpected(saved.error());
    pair = std::move(*kept);
  } else if (answer.error().status == 404) {
    // With no local copy either, the pair stays null, which tells the front end to make one.
    if (local) {
      // The server lost its copy: this computer's is registered again.
      if (auto put = account::api_gun_put_key(server, *local); !put) return std::unexpected(put.error());
      pair = *local;
    }
  } else {
    // Any other failure must not pass for "no pair": the front end would then make a new one while
    // the server may still hold the old.
    return std::unexpected(account::api_error_from_call(server, answer.error()));
  }
  note_owner(state, *account_id, pair);
  identity["pair"] = std::move(pair);
  return identity;
}

// The pair is checked in full before the account is asked for. The server goes first: if it
// refuses, the keychain stays as it was, and if the keychain fails afterwards, the next
// gun_identity copies the server's pair down.
Result<void> gun_identity_save(AppState& state, PeerSecrets& secrets, const nlohmann::json& given) {
  auto client = sharing_client(state);
  if (!client) return std::unexpected(client.error());
  ApiClient& server = **client;
  ojson pair = ojson::object();
  for (const char* member : kPairMembers) {
    // The tests run left to right, so `at` is reached only for a member that exists.
    if (!given.is_object() || !given.contains(member) || !given.at(member).is_string())
      return fail(std::string(kNotAKeyPair));
    pair[member] = given.at(member).get<std::string>();
  }
  auto account_id = sharing_account(server);
  if (!account_id) return std::unexpected(account_id.error());
  if (auto put = account::api_gun_put_key(server, pair); !put) return std::unexpected(put.error());
  if (auto saved = secrets.save(gun_pair_name(server.base(), *account_id), pair_text(pair)); !saved)
    return std::unexpected(saved.error());
  note_owner(state, *account_id, pair);
  return {};
}

Result<ojson> gun_lookup(AppState& state, std::string_view email) {
  auto client = sharing_client(state);
  if (!client) return std::unexpected(client.error());
  ApiClient& server = **client;
  account::ApiRequest request;
  request.path = "/v1/gun/keys";
  request.query = {{"email", std::string(trim_unicode_space(email))}};
  auto answer = server.send(request);
  if (!answer) {
    // An unknown address is a normal answer, given as JSON null, not as an error.
    if (answer.error().status == 404) return ojson();
    return std::unexpected(account::api_error_from_call(server, answer.error()));
  }
  return account::api_response_json<ojson>(*answer);
}

}  // namespace doskel::app::publishing
