/*
 * Checks how an account's key pair is kept in step between the API server and this computer's
 * keychain, and how the sharing commands answer around it. Many tests call the functions directly
 * with a counting keychain, then compare the returned JSON, the requests the account double
 * recorded and the `gun-owner:` entry in the library's metadata. An answer scripted on the double
 * stands for its method and path until another replaces it; without one the double answers from
 * its own accounts and pairs. Other tests go through the dispatcher and the process's secrets, and
 * the last one needs a real keyring.
 */
#include "app/publishing/peer_identity.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "account_double/account_double.hpp"
#include "app/commands/publishing_commands.hpp"
#include "app/platform/secrets/keychain.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "app/publishing/app_spaces.hpp"
#include "app/state/account/session_keeping.hpp"
#include "app/tests/library/library_task_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "core/account/api_client.hpp"

namespace doskel::app::testing {
namespace {

using doskel::testing::AccountDouble;
using doskel::testing::health_with_gun_relay;
using doskel::testing::ScriptedAnswer;
using ojson = nlohmann::ordered_json;

constexpr const char* kSignInToShare = "Sign in to your Doskel account to share data.";

// A keychain that counts its calls, and can refuse a write.
class CountingSecrets : public publishing::PeerSecrets {
 public:
  // The name is noted before the lookup, so a test can tell a keychain that was never asked from
  // one that was asked and had nothing.
  std::optional<std::string> read(std::string_view name) override {
    reads.emplace_back(name);
    const auto found = entries.find(std::string(name));
    return found == entries.end() ? std::nullopt : std::optional(found->second);
  }
  // A refused write still counts in `saves` but leaves `entries` as it was.
  Result<void> save(std::string_view name, std::string_view value) override {
    saves.emplace_back(name);
    if (refuse) return fail("the keychain is locked");
    entries[std::string(name)] = value;
    return {};
  }
  std::map<std::string, std::string> entries;
  std::vector<std::string> reads, saves;
  bool refuse = false;
};

ScriptedAnswer gun_answer(int status, std::string body) {
  ScriptedAnswer scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  return scripted;
}

// Ordered JSON keeps the members as written here, so `kPair.dump()` can be compared as text with a
// stored secret. The second pair differs in all four texts.
const ojson kPair = {{"pub", "P.1"}, {"priv", "S1"}, {"epub", "E.1"}, {"epriv", "T1"}};
const ojson kOtherPair = {{"pub", "P.2"}, {"priv", "S2"}, {"epub", "E.2"}, {"epriv", "T2"}};

// Task 1 over a library file, the sharing commands, and the account double
// as the default server of the web client, signed in as account u1 to a
// server with a peer relay unless a test says otherwise.
class PeerIdentity : public LibraryTask {
 protected:
  // The account, the health answer and the token are in place before the web client is pointed at
  // the double. Tests that change the token or the health answer set the server again, so the
  // client starts from the new values. BRISEL_NO_KEYCHAIN sends the process's own secrets to
  // memory.
  PeerIdentity() {
    env.set("BRISEL_NO_KEYCHAIN", "1");
    register_publishing_commands(dispatcher);
    server.add_account("tok", store::AuthUser{"u1", "a@example.org", "Ann", store::AccountRole::User});
    server.set_health(health_with_gun_relay("wss://relay.example/gun", "ARB"));
    memory_web_token().set("tok");
    set_web_client_server(server.base());
  }
  // The web client's server and token belong to the process and would reach the next test. This
  // body runs before the members are destroyed, so the double still exists while the client is let
  // go.
  ~PeerIdentity() override {
    state.api.reset();
    set_web_client_server("");
    memory_web_token().set(std::nullopt);
  }
  std::string entry() const { return "gun-pair:" + server.base() + ":u1"; }
  // An absent key gives nullopt, while a failing store throws from `value()` and so fails the
  // test.
  std::optional<std::string> meta(const std::string& key) { return state.store->meta_get(key).value(); }
  std::size_t gun_requests(const std::string& path) { return server.requests_to(path).size(); }
  // An unexpected success becomes "ok: " and its JSON, so a failed comparison shows what was
  // answered.
  std::string error_of(const Result<ojson>& answer) {
    return answer ? "ok: " + answer->dump() : answer.error().message;
  }

  ScopedEnv env;
  AccountDouble server;
  CountingSecrets secrets;
};

TEST_F(PeerIdentity, AServerWithoutARelayAnswersTheAccountAloneAndTouchesNothing) {
  server.set_health(health_with_gun_relay(std::nullopt));
  set_web_client_server(server.base());
  const auto identity = publishing::gun_identity(state, secrets);
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->dump(), R"({"account":"u1","relay":null,"arbiter":null,"pair":null})");
  // Without a relay there is nothing to share through, so neither the keychain nor the server is
  // asked for a pair.
  EXPECT_TRUE(secrets.reads.empty());
  EXPECT_EQ(gun_requests("/v1/gun/pair"), 0U);
}

TEST_F(PeerIdentity, AServerThatLostItsPairGetsThisComputersCopyBack) {
  // Neither holds one.
  auto identity = publishing::gun_identity(state, secrets);
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->dump(),
            R"({"account":"u1","relay":"wss://relay.example/gun","arbiter":"ARB","pair":null})");
  // The server had no pair, so the keychain is asked once; finding nothing there either uploads
  // nothing and records no owner.
  EXPECT_EQ(secrets.reads, std::vector<std::string>{entry()});
  EXPECT_TRUE(secrets.saves.empty());
  EXPECT_EQ(gun_requests("/v1/gun/key"), 0U);
  EXPECT_EQ(meta("gun-owner:u1"), std::nullopt);

  // Only this computer holds one: it is sent again and answered.
  secrets.entries[entry()] = kPair.dump();
  // A failed upload fails the whole call: the caller gets the server's status and text, not the
  // local pair.
  server.script("PUT", "/v1/gun/key", gun_answer(500, "full"));
  EXPECT_EQ(error_of(publishing::gun_identity(state, secrets)),
            "the API server at " + server.base() + " answered 500 full");
  server.script("PUT", "/v1/gun/key", gun_answer(204, ""));
  identity = publishing::gun_identity(state, secrets);
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->at("pair"), kPair);
  // The two public texts stand beside the whole pair, and the comparison is of text, so the order
  // of members counts too.
  EXPECT_EQ(server.requests_to("/v1/gun/key").back().body,
            ojson({{"pub", "P.1"}, {"epub", "E.1"}, {"pair", kPair}}).dump());
  // The pair came from the keychain, so it is not written back there.
  EXPECT_TRUE(secrets.saves.empty());
  EXPECT_EQ(meta("gun-owner:u1"), "P.1");
}

TEST_F(PeerIdentity, TheServersPairReplacesADifferentLocalCopyOnly) {
  server.script("GET", "/v1/gun/pair", gun_answer(200, kPair.dump()));
  const struct {
    const char* name;
    std::optional<std::string> local;
    // Whether the keychain is expected to be written in this case.
    bool written;
  } cases[] = {
      {"no local copy", std::nullopt, true},
      {"the same pair, members in another order", R"({"epriv":"T1","epub":"E.1","priv":"S1","pub":"P.1"})",
       false},
      {"another pair", kOtherPair.dump(), true},
      {"a text that is not JSON", "not json", true},
      {"an empty text", "", true},
  };
  for (const auto& c : cases) {
    secrets.entries.clear();
    secrets.saves.clear();
    // No local copy leaves the entry absent, which is a different case from an entry holding an
    // empty text.
    if (c.local) secrets.entries[entry()] = *c.local;
    const auto identity = publishing::gun_identity(state, secrets);
    ASSERT_TRUE(identity) << c.name << ": " << identity.error();
    EXPECT_EQ(identity->at("pair"), kPair) << c.name;
    EXPECT_EQ(secrets.saves.size(), c.written ? 1U : 0U) << c.name;
    // The stored text is parsed before comparing, so this checks the four values and not their
    // order.
    if (c.written) EXPECT_EQ(ojson::parse(secrets.entries[entry()]), kPair) << c.name;
  }
  EXPECT_EQ(meta("gun-owner:u1"), "P.1");

  // With no local copy the server's pair has to be saved, and a keychain that refuses makes the
  // call fail even though the server answered well.
  secrets.refuse = true;
  secrets.entries.clear();
  EXPECT_EQ(error_of(publishing::gun_identity(state, secrets)), "the keychain is locked");
  // The keychain still refuses here, yet the error is about the answer: it is read and judged
  // before anything is saved. Just the start is compared, since the rest is the parser's own
  // wording.
  server.script("GET", "/v1/gun/pair", gun_answer(200, "{nope"));
  EXPECT_EQ(error_of(publishing::gun_identity(state, secrets)).rfind("Failed to read JSON: ", 0), 0U);
  server.script("GET", "/v1/gun/pair", gun_answer(503, "later"));
  EXPECT_EQ(error_of(publishing::gun_identity(state, secrets)),
            "the API server at " + server.base() + " answered 503 later");
}

TEST_F(PeerIdentity, ASavedPairIsTheFourTextsOnTheServerThenInTheKeychain) {
  ojson five = kPair;
  five["extra"] = "x";
  ojson numbered = kPair;
  numbered["pub"] = 5;
  // Three ways to be no key pair: a member that is a number, a bare text, and an object with three
  // members missing.
  for (const ojson& bad : {numbered, ojson("P.1"), ojson({{"pub", "P.1"}})}) {
    const auto refused = publishing::gun_identity_save(state, secrets, nlohmann::json::parse(bad.dump()));
    ASSERT_FALSE(refused) << bad;
    EXPECT_EQ(refused.error().message, "That is not a key pair.");
  }
  // The check comes before both stores, so a bad pair leaves no trace in either.
  EXPECT_EQ(gun_requests("/v1/gun/key"), 0U);
  EXPECT_TRUE(secrets.saves.empty());

  // The server is written first. When it refuses, the keychain must not hold a pair that the
  // server does not know.
  server.script("PUT", "/v1/gun/key", gun_answer(500, "no"));
  EXPECT_FALSE(publishing::gun_identity_save(state, secrets, nlohmann::json::parse(five.dump())));
  EXPECT_TRUE(secrets.saves.empty()) << "the keychain is left as it was";

  server.script("PUT", "/v1/gun/key", gun_answer(204, ""));
  // Saving succeeds with five members, but `extra` is dropped: the upload and the keychain both
  // hold the four texts alone.
  ASSERT_TRUE(publishing::gun_identity_save(state, secrets, nlohmann::json::parse(five.dump())));
  EXPECT_EQ(ojson::parse(server.requests_to("/v1/gun/key").back().body),
            ojson({{"pub", "P.1"}, {"epub", "E.1"}, {"pair", kPair}}));
  EXPECT_EQ(ojson::parse(secrets.entries.at(entry())), kPair);
  EXPECT_EQ(meta("gun-owner:u1"), "P.1");
}

TEST_F(PeerIdentity, ALookupSendsTheTrimmedAddressAndPassesTheAnswerOn) {
  // The spaces, tab and newline around the address are cut before it goes into the query, where
  // `@` is written as `%40`. An address nobody has is a success holding null, not an error.
  const auto nobody = publishing::gun_lookup(state, " \tb@x.org \n");
  ASSERT_TRUE(nobody) << nobody.error();
  EXPECT_TRUE(nobody->is_null());
  EXPECT_EQ(server.requests_to("/v1/gun/keys").back().query, "email=b%40x.org");

  server.script("GET", "/v1/gun/keys", gun_answer(200, R"({"pub":"Q","name":"Bo","epub":"F","more":[1]})"));
  const auto found = publishing::gun_lookup(state, "b@x.org");
  ASSERT_TRUE(found) << found.error();
  // Compared as text: the members keep the server's order, and `more`, which nothing here uses, is
  // passed on untouched.
  EXPECT_EQ(found->dump(), R"({"pub":"Q","name":"Bo","epub":"F","more":[1]})");
  server.script("GET", "/v1/gun/keys", gun_answer(200, "<html>"));
  EXPECT_EQ(error_of(publishing::gun_lookup(state, "b@x.org")).rfind("Failed to read JSON: ", 0), 0U);
}

TEST_F(PeerIdentity, TheDoublesOwnPairsAndKeysAnswerAsTheServerDoes) {
  // Through the commands and the process's secrets: a pair saved is what
  // the next identity reads, and another account finds its public keys.
  lock_memory_secrets().set({});
  ASSERT_TRUE(ok("gun_identity_save", {{"pair", kPair}}).is_null());
  EXPECT_EQ(ok("gun_identity")["pair"], json::parse(kPair.dump()));
  // The command's arguments are plain JSON, which sorts its members by name, so matching
  // `kPair.dump()` shows that the stored text is written in the pair's own order.
  EXPECT_EQ(read_secret(entry()), kPair.dump());
  EXPECT_EQ(ok("gun_lookup", {{"email", "a@example.org"}}),
            json({{"pub", "P.1"}, {"epub", "E.1"}, {"name", "Ann"}}));

  // A new start without the keychain fetches it from the server again.
  lock_memory_secrets().set({});
  // A fresh state shares just the library, so the pair cannot come from anything the first state
  // remembered.
  AppState next;
  next.store = state.store;
  const auto identity = publishing::gun_identity(next, publishing::system_peer_secrets());
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->at("pair"), kPair);
  EXPECT_EQ(read_secret(entry()), kPair.dump());
  lock_memory_secrets().set({});
}

TEST_F(PeerIdentity, AServerAddressWithATrailingSlashKeepsTheSameEntry) {
  // Both trailing slashes go, so one server does not end up with two keychain entries.
  EXPECT_EQ(publishing::gun_pair_name("https://s.example//", "u1"), "gun-pair:https://s.example:u1");
  set_web_client_server(server.base() + "/");
  ASSERT_TRUE(publishing::gun_identity(state, secrets));
  EXPECT_EQ(secrets.reads, std::vector<std::string>{entry()});
}

TEST_F(PeerIdentity, SignedOutTheServerCommandsAskForASignIn) {
  memory_web_token().set(std::nullopt);
  set_web_client_server(server.base());
  // The same four commands are run again further down, where a different check refuses them.
  const struct {
    const char* name;
    json args;
  } cases[] = {
      {"gun_identity", json::object()},
      {"gun_identity_save", {{"pair", kPair}}},
      {"gun_lookup", {{"email", "b@x.org"}}},
      {"gun_keep", {{"uid", "u"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.name, c.args), kSignInToShare) << c.name;

  // A token the server no longer takes counts the same once it says so.
  memory_web_token().set("expired");
  set_web_client_server(server.base());
  // The double has no account for this token, so the refusal comes from the server's answer and is
  // turned into the same sentence as having no token.
  EXPECT_EQ(refused("gun_identity"), kSignInToShare);
  EXPECT_EQ(refused("gun_lookup", {{"email", "b@x.org"}}), kSignInToShare);

  // A library on a server whose session ended: the guard answers first.
  auto client = core::account::api_connect(server.base(), "expired");
  ASSERT_TRUE(client) << client.error();
  state.api = *client;
  (*client)->mark_signed_out();
  for (const auto& c : cases) EXPECT_EQ(refused(c.name, c.args), "signed_out") << c.name;
  // This command is not among the cases above because it needs no sign-in of its own; the guard on
  // a signed-out library stops it all the same.
  EXPECT_EQ(refused("gun_current_app"), "signed_out");
}

TEST_F(PeerIdentity, KeepingASpacePostsItsUidAsGiven) {
  // The uid travels in the JSON body, so an empty one or one with a slash is sent unchanged.
  for (const std::string uid : {"0123abcd", "", "a/b"}) {
    EXPECT_TRUE(ok("gun_keep", {{"uid", uid}}).is_null()) << uid;
    EXPECT_EQ(server.requests_to("/v1/gun/spaces").back().body, ojson({{"uid", uid}}).dump());
  }
  EXPECT_EQ(server.gun().spaces_of("u1"), (std::set<std::string>{"0123abcd", "", "a/b"}));
  // A 403 is reported as being signed out and the server's text is left out, unlike the 500 and
  // 503 answers above, which are passed on.
  server.script("POST", "/v1/gun/spaces", gun_answer(403, "not yours"));
  EXPECT_EQ(refused("gun_keep", {{"uid", "x"}}),
            "signed_out: not signed in to the API server at " + server.base());
}

TEST_F(PeerIdentity, TheAppOnScreenAnswersItsUidDeclarationAndSpace) {
  EXPECT_EQ(refused("gun_current_app"), "Open or build an app first.");
  const std::int64_t plain = state.store->insert_app("r", "Plain", "<p>x</p>", "local", "m1", "").value();
  on_screen(plain);
  const json first = ok("gun_current_app");
  const std::string uid = first.at("uid");
  // The first call gives the app a uid and keeps it in the library's metadata; the second call has
  // to answer the same one.
  EXPECT_EQ(meta("app-uid:" + std::to_string(plain)), uid);
  EXPECT_EQ(first, json({{"uid", uid}, {"title", "Plain"}, {"shared", nullptr}, {"space", nullptr}}));
  EXPECT_EQ(ok("gun_current_app")["uid"], uid);

  const std::int64_t received =
      state.store
          ->insert_app("r", "Board", R"(<script id="doskel-shared">{"a":{"max":0}}</script>)", "shared", "",
                       "")
          .value();
  // The space is read from the metadata under the app's id, so writing the entry is enough to make
  // this app a received copy.
  state.store->meta_set("gun-space:" + std::to_string(received), "OWNER/space1");
  on_screen(received);
  const json copy = ok("gun_current_app");
  // A `max` of 0 is below the range of 1 to 2000. The fault is put in `shared` and the command
  // still succeeds, so the uid and the space stay available.
  EXPECT_EQ(copy["shared"], json({{"error", "max of \u201Ca\u201D must be 1 to 2000."}}));
  EXPECT_EQ(copy["space"], "OWNER/space1");
  EXPECT_EQ(server.requests().size(), 0U) << "no request, and no sign-in needed";

  {
    // Holding the conversation's lock is what a running turn looks like to the command. The block
    // ends before the next check, which would otherwise get this same refusal.
    auto held = task_session(state, 1)->conversation_state.lock();
    EXPECT_EQ(refused("gun_current_app"), "Still working on the previous request. Press Esc to stop it.");
  }
  // The deleted app is still the one on screen, so the command has to notice that the library no
  // longer has it.
  ASSERT_TRUE(state.store->delete_app(received));
  EXPECT_EQ(refused("gun_current_app"), "That app is no longer in the library.");
}

// With a real Secret Service (the keychain test entry): the pair saved is
// read back from the keychain by the next identity.
class KeychainOnPeerIdentity : public PeerIdentity {
 protected:
  // Undoes the base constructor's setting, so the secrets go to the real keychain.
  void SetUp() override {
    if (!std::getenv("DOSKEL_KEYRING_TEST")) GTEST_SKIP() << "needs the keyring of the keychain test entry";
    env.set("BRISEL_NO_KEYCHAIN", std::nullopt);
  }
  // This also runs after a skip, when there may be no entry, so the result is ignored.
  void TearDown() override { (void)keychain_delete(entry()); }
};

TEST_F(KeychainOnPeerIdentity, ASavedPairIsReadBackFromTheKeychain) {
  // The library's server client: the web session would be the keychain's too.
  auto client = core::account::api_connect(server.base(), "tok");
  ASSERT_TRUE(client) << client.error();
  state.api = *client;
  const auto saved = publishing::gun_identity_save(state, publishing::system_peer_secrets(),
                                                   nlohmann::json::parse(kPair.dump()));
  ASSERT_TRUE(saved) << saved.error();
  EXPECT_EQ(keychain_read(entry()).value_or("?"), kPair.dump());
  // Nothing in the memory secrets shows that the keychain took the pair and no fallback did.
  EXPECT_TRUE(lock_memory_secrets().get().empty());
  // The server lost its copy: the keychain's goes back to it.
  server.gun().forget_pair("u1");
  const auto identity = publishing::gun_identity(state, publishing::system_peer_secrets());
  ASSERT_TRUE(identity) << identity.error();
  EXPECT_EQ(identity->at("pair"), kPair);
  EXPECT_EQ(server.gun().pair_of("u1"), kPair.dump());
}

}  // namespace
}  // namespace doskel::app::testing
