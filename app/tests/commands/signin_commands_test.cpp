/*
 * Drives the sign-in commands through a dispatcher against a scripted account server and checks
 * where each session ends up. A test scripts an HTTP answer, calls a command, then looks at its
 * answer, the request the server saw and the session kept. With state.api set a sign-in changes
 * the library's token and account, without it the web token and web account. The tokens in memory
 * and the default server address outlive a test, so the fixture resets them before a command runs.
 * The last two tests repeat the password sign-in on a real keyring.
 */
#include "app/commands/signin_commands.hpp"

#include <gtest/gtest.h>

#include <string>

#include "account_double/account_double.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/platform/secrets/keychain.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "app/state/account/session_keeping.hpp"
#include "app/state/account/web_signin.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/support/command_harness.hpp"
#include "core/account/account_calls.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using doskel::testing::AccountDouble;
using doskel::testing::ScriptedAnswer;
using nlohmann::json;

ScriptedAnswer signin_answer(int status, std::string body) {
  ScriptedAnswer scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  return scripted;
}

// The refusal of the library's own account commands while state.api is empty.
constexpr const char* kLocalText = "The library is on this computer: there is nothing to sign in to.";

// The keychain off, the sign-in commands with an opener that records, and
// the account-server double as the library's server (`on_server`) or as
// the default server of the web client.
class SigninCommands : public ::testing::Test {
 protected:
  SigninCommands() {
    env.set("BRISEL_HOME", home.path().string());
    // With the keychain off, sessions are kept in memory_api_token() and memory_web_token(), where
    // the tests can read them.
    env.set("BRISEL_NO_KEYCHAIN", "1");
    // Both holders are shared by the whole process, so a session left by an earlier test would
    // look like a stored one.
    memory_api_token().set(std::nullopt);
    memory_web_token().set(std::nullopt);
    set_web_client_server(server.base());
    state.session_token = "t0k";
    // Records the address in place of starting a browser, and reports success.
    register_signin_commands(dispatcher, [this](const std::string& url) -> Result<void> {
      opened.push_back(url);
      return {};
    });
    dispatcher.register_state(state);
  }
  // The double goes away with the fixture, so its address must not stay behind as the default for
  // later tests.
  ~SigninCommands() override { set_web_client_server(""); }

  // A set state.api is what puts the library on the server. The helper returns void because
  // ASSERT_TRUE needs that. A failed connection leaves state.api as it was.
  void on_server(std::string token = "") {
    auto client = core::account::api_connect(server.base(), std::move(token));
    ASSERT_TRUE(client) << client.error();
    state.api = *client;
  }
  // Adds the token that the constructor put in state.session_token, so the tests can leave it out
  // of their arguments.
  testing::Answer call(const std::string& name, json args = json::object()) {
    args["token"] = "t0k";
    return testing::call_and_wait(dispatcher, name, args);
  }
  // An unexpected success comes back as "ok: " and its value, so a comparison with the expected
  // message fails and shows what was answered.
  std::string failure(const std::string& name, json args = json::object()) {
    const testing::Answer answer = call(name, std::move(args));
    return answer.ok ? "ok: " + answer.value.dump() : answer.value.get<std::string>();
  }
  // The poll key follows from the login id, "L2" giving "P-L2", so a later poll request shows
  // which sign-in it belongs to.
  void script_start(const std::string& url, const std::string& login = "L1") {
    server.script(
        "POST", "/v1/auth/start",
        signin_answer(
            200,
            json({{"login_id", login}, {"poll_key", "P-" + login}, {"url", url}, {"code", "ABCD"}}).dump()));
  }
  // Needs at least one earlier request to the path, since it reads the last one without checking.
  json last_body(const std::string& path) { return json::parse(server.requests_to(path).back().body); }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  AccountDouble server;
  AppState state;
  std::vector<std::string> opened;
  // Declared before the dispatcher, which is built from it and destroyed first.
  std::unique_ptr<Runtime> runtime = testing::make_test_runtime();
  Dispatcher dispatcher{*runtime};
};

const std::string kOkPoll =
    R"({"status":"ok","token":"fresh","user":{"id":"u7","email":"a@example.org","name":"A","role":"user"}})";

TEST_F(SigninCommands, ABrowserSignInOpensOnlyAPageThatKeepsThePasswordPrivate) {
  on_server();
  // Refused are another scheme, a scheme in capitals, plain http to another host, and https
  // without a host.
  for (const std::string url : {"ftp://x", "HTTPS://x", "http://example.org", "https://"}) {
    script_start(url);
    EXPECT_EQ(failure("auth_begin", {{"provider", "github"}}),
              "The server sent an address that is not a web page.")
        << url;
  }
  // A refused address leaves nothing behind: no page was opened and no sign-in is waiting to be
  // polled.
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(state.pending_sign_in.get());

  script_start("http://127.0.0.1:" + std::to_string(server.port()) + "/s");
  EXPECT_TRUE(call("auth_begin", {{"provider", "github"}}).ok);
  // Begun while L1 is still pending. The new sign-in replaces it, as the poll below shows by
  // sending L2.
  script_start("https://sso.example/x", "L2");
  const testing::Answer begun = call("auth_begin", {{"provider", "github"}, {"invite", "  abc \n"}});
  ASSERT_TRUE(begun.ok) << begun.value;
  // The caller gets just the code to show. The login id and the poll key stay in the state.
  EXPECT_EQ(begun.value, json({{"code", "ABCD"}}));
  EXPECT_EQ(opened.back(), "https://sso.example/x");
  // The invite is trimmed before it is sent, "  abc \n" becoming "abc".
  EXPECT_EQ(last_body("/v1/auth/start"), json({{"provider", "github"}, {"invite", "abc"}}));

  // Pending is answered with null and not with a failure, so the caller can simply poll again.
  server.script("POST", "/v1/auth/poll", signin_answer(200, R"({"status":"pending"})"));
  EXPECT_TRUE(call("auth_poll").value.is_null());
  EXPECT_EQ(last_body("/v1/auth/poll"), json({{"login_id", "L2"}, {"poll_key", "P-L2"}}));
  // A refused request says nothing about the sign-in itself, so it stays pending and can be polled
  // again.
  server.script("POST", "/v1/auth/poll", signin_answer(429, "slow down"));
  EXPECT_NE(failure("auth_poll").find(" answered 429"), std::string::npos);
  EXPECT_TRUE(state.pending_sign_in.get());
  // An error status in the body is final: the server's message is passed on once, and the next
  // poll finds no sign-in.
  server.script("POST", "/v1/auth/poll", signin_answer(200, R"({"status":"error","message":"Denied."})"));
  EXPECT_EQ(failure("auth_poll"), "Denied.");
  EXPECT_EQ(failure("auth_poll"), "No sign-in is in progress.");

  script_start("https://sso.example/y", "L3");
  ASSERT_TRUE(call("auth_begin", {{"provider", "google"}}).ok);
  // Cancelling drops the pending sign-in, so the next poll fails the same way as after an error.
  ASSERT_TRUE(call("auth_cancel").ok);
  EXPECT_EQ(failure("auth_poll"), "No sign-in is in progress.");
}

TEST_F(SigninCommands, AnOkPollKeepsTheSessionWhereTheLibraryIs) {
  // The library on the server: "api-token", the account.
  on_server();
  script_start("https://sso.example/x");
  ASSERT_TRUE(call("auth_begin", {{"provider", "github"}}).ok);
  server.script("POST", "/v1/auth/poll", signin_answer(200, kOkPoll));
  const testing::Answer signed_in = call("auth_poll");
  ASSERT_TRUE(signed_in.ok) << signed_in.value;
  EXPECT_EQ(signed_in.value["auth"]["user"]["id"], "u7");
  // The one sign-in reaches three places: the kept token, the account in the state and the
  // client's own session.
  EXPECT_EQ(memory_api_token().get(), "fresh");
  EXPECT_EQ(state.account.get()->id, "u7");
  EXPECT_EQ(core::account::api_session_token(*state.api), "fresh");
  // The hosted model login is asked for after the sign-in, already with the new token.
  EXPECT_EQ(server.requests_to("/v1/model-login").back().headers.at("authorization"), "Bearer fresh");

  // The library here: "web-token", the web account.
  state.api.reset();
  // Cleared so that the last check can show that a web sign-in leaves the library's account empty.
  state.account.set(std::nullopt);
  script_start("https://sso.example/x");
  ASSERT_TRUE(call("auth_begin", {{"provider", "github"}}).ok);
  // The poll answer scripted above still stands, so the same token "fresh" now arrives as a web
  // session.
  ASSERT_TRUE(call("auth_poll").ok);
  EXPECT_EQ(memory_web_token().get(), "fresh");
  EXPECT_EQ(state.web_account.get()->id, "u7");
  EXPECT_FALSE(state.account.get());
}

TEST_F(SigninCommands, ALateOkForAReplacedSignInChangesNothing) {
  on_server();
  script_start("https://sso.example/x", "L1");
  ASSERT_TRUE(call("auth_begin", {{"provider", "github"}}).ok);
  // A second sign-in begins while the first one's poll is on its way.
  server.watch([this](const doskel::testing::SeenRequest& seen) {
    // Swaps the pending sign-in while the server is handling the poll for L1, so its ok comes back
    // to a state that already holds L2.
    if (seen.path == "/v1/auth/poll")
      state.pending_sign_in.set(store::SignInStart{"L2", "P-L2", "https://x", "C"});
  });
  server.script("POST", "/v1/auth/poll", signin_answer(200, kOkPoll));
  EXPECT_EQ(failure("auth_poll"), "No sign-in is in progress.");
  server.watch(nullptr);
  // The newer sign-in is still pending, and the late token reached neither the account, the stored
  // token nor the client.
  EXPECT_EQ(state.pending_sign_in.get()->login_id, "L2");
  EXPECT_FALSE(state.account.get());
  EXPECT_FALSE(memory_api_token().get());
  EXPECT_EQ(core::account::api_session_token(*state.api), "");
}

TEST_F(SigninCommands, PasswordInviteAndResetCalls) {
  // Without state.api both commands refuse by themselves. The invite and reset calls below still
  // work, through the default server.
  EXPECT_EQ(failure("auth_password", {{"email", "a"}, {"password", "b"}, {"register", false}}), kLocalText);
  EXPECT_EQ(failure("sign_out"), kLocalText);

  // A server without this route answers 404, which counts as no objection to the invite. Blank
  // input is trimmed to "" and still sent.
  server.script("POST", "/v1/auth/invite", signin_answer(404, ""));
  EXPECT_TRUE(call("check_invite", {{"invite", "   "}}).value.is_null());
  EXPECT_EQ(last_body("/v1/auth/invite"), json({{"invite", ""}}));
  // The server's objection arrives as the value of a successful call, not as a failure.
  server.script("POST", "/v1/auth/invite", signin_answer(422, "no"));
  EXPECT_EQ(call("check_invite", {{"invite", "X"}}).value, "no");
  // The same 404 is a failure here, with a message that tells the user what to do instead. A
  // language that was not given is sent as "".
  server.script("POST", "/v1/auth/forgot", signin_answer(404, ""));
  EXPECT_EQ(failure("forgot_password", {{"email", "a@example.org"}}),
            "This server cannot reset passwords. Ask its administrator to set a new one.");
  EXPECT_EQ(last_body("/v1/auth/forgot"), json({{"email", "a@example.org"}, {"language", ""}}));

  on_server();
  server.script(
      "POST", "/v1/auth/register",
      signin_answer(200, R"({"token":"s1","user":{"id":"u1","email":"a@example.org","name":"A"}})"));
  const testing::Answer registered = call("auth_password", {{"email", "a@example.org"},
                                                            {"password", "pw"},
                                                            {"name", "A"},
                                                            {"register", true},
                                                            {"language", "de"},
                                                            {"invite", "  abc  "}});
  ASSERT_TRUE(registered.ok) << registered.value;
  EXPECT_EQ(registered.value["auth"]["user"]["id"], "u1");
  // Compared as text, so the order of the keys counts too. The invite has lost its spaces.
  EXPECT_EQ(server.requests_to("/v1/auth/register").back().body,
            R"({"email":"a@example.org","password":"pw","name":"A","language":"de","invite":"abc"})");
  EXPECT_EQ(memory_api_token().get(), "s1");
}

TEST_F(SigninCommands, ProvidersComeFromTheDefaultServerOnceItCanBeReached) {
  std::string gone_base;
  {
    // Creating a double and letting it go yields an address where nobody answers any more.
    AccountDouble gone;
    gone_base = gone.base();
  }
  set_web_client_server(gone_base);
  EXPECT_TRUE(failure("signin_providers").starts_with("could not reach the API server at " + gone_base));
  // The failed attempt is not remembered: with a working address the next call connects.
  set_web_client_server(server.base());
  // Two first uses at once connect once.
  auto [first, first_answer] = testing::make_call("signin_providers", {{"token", "t0k"}});
  auto [second, second_answer] = testing::make_call("signin_providers", {{"token", "t0k"}});
  // Both calls are handed over before either answer is read, so the second can start while the
  // first is still connecting.
  dispatcher.handle(std::move(first));
  dispatcher.handle(std::move(second));
  for (auto* answer : {&first_answer, &second_answer}) {
    const testing::Answer providers = answer->get();
    ASSERT_TRUE(providers.ok) << providers.value;
    EXPECT_EQ(providers.value, json::array());
  }
  // Connecting asks for the health once, so a single request shows that both calls shared one
  // connection.
  EXPECT_EQ(server.requests_to("/v1/health").size(), 1u);
}

TEST_F(SigninCommands, SigningOutForgetsTheSessionWhateverTheServerSays) {
  // The client has no token, so there is no session to end on the server. The stored "old" token
  // is forgotten all the same.
  on_server();
  state.account.set(AuthUser{"u1", "a@example.org", "A", AccountRole::User});
  memory_api_token().set("old");
  ASSERT_TRUE(call("sign_out").ok);
  EXPECT_TRUE(server.requests_to("/v1/auth/logout").empty()) << "no session, no request";
  EXPECT_FALSE(state.account.get());
  EXPECT_FALSE(memory_api_token().get());

  // The server gone: the session here is forgotten all the same.
  state.account.set(AuthUser{"u1", "a@example.org", "A", AccountRole::User});
  // Everything a signed-in session may have left in the state is filled, so the checks below can
  // show that signing out clears it.
  state.model_login.set(ModelLogin{"Hosted", "openai", "", "k", "m", 0});
  state.server_clarifier.set(std::make_shared<core::Clarifier>("https://c", "k", "m"));
  state.email_unconfirmed.store(true);
  // A client with a token but no server behind it, so the logout request is due and fails.
  state.api = std::make_shared<ApiClient>("http://127.0.0.1:9", "tok", store::Health{},
                                          core::account::ApiAgentOptions{});
  const testing::Answer out = call("sign_out");
  // The failed logout does not fail the command.
  ASSERT_TRUE(out.ok) << out.value;
  EXPECT_FALSE(state.account.get());
  EXPECT_FALSE(state.model_login.get());
  EXPECT_FALSE(state.server_clarifier.get());
  EXPECT_FALSE(state.email_unconfirmed.load());
  EXPECT_EQ(core::account::api_session_token(*state.api), "");
}

TEST_F(SigninCommands, AStoredWebSessionBringsBackItsAccountAndLoginsAtStart) {
  // Runs before a web token is stored, so it must return without contacting the server.
  connect_web_session(state);
  EXPECT_TRUE(server.requests().empty()) << "no stored web session, no connection";

  memory_web_token().set("w1");
  // Makes the server know the token w1, so that the connection finds an account for it.
  server.add_account("w1", AuthUser{"u5", "w@example.org", "W", AccountRole::User});
  server.script("GET", "/v1/model-login",
                signin_answer(200, R"({"name":"Hosted","provider":"openai","api_key":"k","model":"m"})"));
  server.script("GET", "/v1/clarifier-login",
                signin_answer(200, R"({"endpoint":"https://c.example","api_key":"ck","model":"cm"})"));
  connect_web_session(state);
  EXPECT_EQ(state.web_account.get()->id, "u5");
  // A web session fills the web account only. The library's account belongs to a library on the
  // server.
  EXPECT_FALSE(state.account.get());
  EXPECT_EQ(state.model_login.get()->model, "m");
  EXPECT_EQ(state.server_clarifier.get()->model(), "cm");
  EXPECT_EQ(server.requests_to("/v1/auth/me").back().headers.at("authorization"), "Bearer w1");

  std::string gone_base;
  {
    AccountDouble gone;
    gone_base = gone.base();
  }
  set_web_client_server(gone_base);
  // The first state already holds the account and logins, so an empty one is needed to show that
  // nothing is filled in. The token w1 is still stored, so a connection is tried.
  AppState fresh;
  ::testing::internal::CaptureStderr();
  connect_web_session(fresh);
  // At start an unreachable server is a line on stderr and not an error to the caller.
  EXPECT_TRUE(::testing::internal::GetCapturedStderr().starts_with(
      "brisel: could not reach the server for a model login: could not reach the API server at " +
      gone_base));
  // Checks all three together: none of them may be set after the failed connection.
  EXPECT_FALSE(fresh.web_account.get() || fresh.model_login.get() || fresh.server_clarifier.get());
}

TEST_F(SigninCommands, AWebPasswordSignInWithTheLibraryHereKeepsTheWebSession) {
  const std::string kUser = R"({"token":"web1","user":{"id":"u3","email":"kept@example.org","name":"K"}})";
  server.script("POST", "/v1/auth/password", signin_answer(200, kUser));
  // The model login fails while the clarifier login works, to show that each is fetched on its own
  // and neither decides over the sign-in.
  server.script("GET", "/v1/model-login", signin_answer(500, "down"));
  server.script("GET", "/v1/clarifier-login",
                signin_answer(200, R"({"endpoint":"https://c.example","api_key":"ck","model":"cm"})"));
  ::testing::internal::CaptureStderr();
  // A sign-in sends no name and no invite, and no language empties the client's.
  const testing::Answer signed_in = call("web_auth_password", {{"email", " Kept@Example.org "},
                                                               {"password", "pw"},
                                                               {"name", "N"},
                                                               {"register", false},
                                                               {"invite", "abc"}});
  // Read before the first assertion, because a failed ASSERT_TRUE returns at once and would leave
  // stderr captured.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(signed_in.ok) << signed_in.value;
  EXPECT_EQ(signed_in.value, "kept@example.org") << "the server's address, not the typed one";
  EXPECT_NE(printed.find("brisel: could not get the model login: "), std::string::npos) << printed;
  // The address goes out as typed, spaces and capitals included. The name "N" is replaced by ""
  // and the invite is left out.
  EXPECT_EQ(server.requests_to("/v1/auth/password").back().body,
            R"({"email":" Kept@Example.org ","password":"pw","name":""})");
  EXPECT_EQ(state.web_account.get()->id, "u3");
  EXPECT_FALSE(state.account.get());
  EXPECT_EQ(memory_web_token().get(), "web1");
  EXPECT_FALSE(memory_api_token().get());
  // The model login that failed stays empty, while the clarifier from the same sign-in is in place
  // below.
  EXPECT_FALSE(state.model_login.get());
  EXPECT_EQ(state.server_clarifier.get()->model(), "cm");
  EXPECT_EQ(server.requests_to("/v1/clarifier-login").back().headers.at("authorization"), "Bearer web1");

  // A sign-up with an invite of spaces sends none; a refusal is the server's words.
  server.script("POST", "/v1/auth/register", signin_answer(403, "That invite has been used."));
  EXPECT_EQ(failure("web_auth_password", {{"email", "n@example.org"},
                                          {"password", "pw"},
                                          {"name", "N"},
                                          {"register", true},
                                          {"language", "de"},
                                          {"invite", "   "}}),
            "That invite has been used.");
  // An invite of spaces is left out completely, where check_invite sends it as "". The name and
  // the language are sent for a sign-up.
  EXPECT_EQ(server.requests_to("/v1/auth/register").back().body,
            R"({"email":"n@example.org","password":"pw","name":"N","language":"de"})");
  EXPECT_EQ(memory_web_token().get(), "web1") << "a refusal keeps no session";
  // The language the refused sign-up set goes with the next call that names none.
  ASSERT_TRUE(
      call("web_auth_password", {{"email", "kept@example.org"}, {"password", "pw"}, {"register", false}}).ok);
  // The body has no language: the "de" of the sign-up was dropped and not carried over.
  EXPECT_EQ(server.requests_to("/v1/auth/password").back().body,
            R"({"email":"kept@example.org","password":"pw","name":""})");

  std::string gone_base;
  {
    AccountDouble gone;
    gone_base = gone.base();
  }
  // The working connection from before is not used once the address changes, so the call fails and
  // names the new address.
  set_web_client_server(gone_base);
  EXPECT_TRUE(failure("web_auth_password", {{"email", "a"}, {"password", "b"}, {"register", false}})
                  .starts_with("could not reach the API server at " + gone_base));
}

TEST_F(SigninCommands, AWebPasswordSignInWithTheLibraryOnTheServerKeepsTheLibrarySession) {
  // Same command as in the test before. Just the set state.api decides that the session belongs to
  // the library.
  on_server();
  server.script(
      "POST", "/v1/auth/password",
      signin_answer(200, R"({"token":"lib1","user":{"id":"u4","email":"l@example.org","name":"L"}})"));
  const testing::Answer signed_in =
      call("web_auth_password", {{"email", "l@example.org"}, {"password", "pw"}, {"register", false}});
  ASSERT_TRUE(signed_in.ok) << signed_in.value;
  EXPECT_EQ(signed_in.value, "l@example.org");
  EXPECT_EQ(memory_api_token().get(), "lib1");
  EXPECT_EQ(state.account.get()->id, "u4");
  // Neither the web account nor the web token is touched, so the two kinds of session do not mix.
  EXPECT_FALSE(state.web_account.get());
  EXPECT_FALSE(memory_web_token().get());
  EXPECT_EQ(core::account::api_session_token(*state.api), "lib1");
}

TEST_F(SigninCommands, PublishingNeedsASignedInClientWhileTheGalleryTakesAnyone) {
  // Nobody is signed in on either side at this point, so there is no client to publish with.
  EXPECT_EQ(publish_web_client(state).error().message, "Sign in to your Doskel account to publish an app.");
  // The library's server session expired: its client answers no more.
  on_server("stale");
  server.script("GET", "/v1/auth/me", signin_answer(401, ""));
  // A 401 counts as an answered call and not as a failed one, hence has_value(). Afterwards this
  // client no longer serves for publishing.
  ASSERT_TRUE(core::account::api_auth_me(*state.api).has_value());
  EXPECT_EQ(publish_web_client(state).error().message, "Sign in to your Doskel account to publish an app.");
  auto gallery = gallery_api(state.api);
  ASSERT_TRUE(gallery);
  // Compares the pointers: the gallery takes the library's client as it is, even with its session
  // expired.
  EXPECT_EQ(gallery->get(), state.api.get());

  // Replaces the expired client with a new one, and publishing then gets exactly that client.
  on_server("fresh");
  auto publishing = publish_web_client(state);
  ASSERT_TRUE(publishing) << publishing.error();
  EXPECT_EQ(publishing->get(), state.api.get());
}

// With a real Secret Service (the keychain test entry): the session is kept
// as "api-token" and signing out deletes it.
class KeychainOnSignin : public SigninCommands {
 protected:
  void SetUp() override {
    // Without this variable the tests are skipped, so a normal run leaves the user's keyring
    // alone.
    if (!std::getenv("DOSKEL_KEYRING_TEST")) GTEST_SKIP() << "needs the keyring of the keychain test entry";
    // SetUp runs after the base constructor, which turned the keychain off, so removing the
    // variable here turns it on again.
    env.set("BRISEL_NO_KEYCHAIN", std::nullopt);
  }
};

TEST_F(KeychainOnSignin, APasswordSessionIsKeptAndSigningOutDeletesIt) {
  on_server();
  server.script(
      "POST", "/v1/auth/password",
      signin_answer(200, R"({"token":"kept","user":{"id":"u1","email":"a@example.org","name":"A"}})"));
  ASSERT_TRUE(
      call("auth_password", {{"email", "a@example.org"}, {"password", "pw"}, {"register", false}}).ok);
  // With a keychain the token is stored there alone, and the holder in memory stays empty.
  EXPECT_EQ(keychain_read("api-token").value_or("?"), "kept");
  EXPECT_FALSE(memory_api_token().get());

  // A restart reads the session back from the keychain and is signed in.
  env.set("BRISEL_API_TOKEN", std::nullopt);
  // The environment variable was removed and the memory holder is empty, so the value has to come
  // from the keychain.
  EXPECT_EQ(load_api_token().value_or("?"), "kept");
  // Lets the server recognise the stored token, so that the new connection comes with its account.
  server.add_account("kept", {"u1", "a@example.org", "A", store::AccountRole::User});
  auto restarted = connect_library_server(server.base());
  ASSERT_TRUE(restarted) << restarted.error().message;
  // An empty state stands for the restarted program. It takes over the connection, and with it the
  // account and the session.
  AppState next;
  adopt_server_library(next, std::move(*restarted));
  ASSERT_TRUE(next.account.get());
  EXPECT_EQ(next.account.get()->email, "a@example.org");
  EXPECT_EQ(core::account::api_session_token(*next.api), "kept");

  ASSERT_TRUE(call("sign_out").ok);
  // The logout still carries the token, so the server can end the session that is deleted here.
  EXPECT_EQ(server.requests_to("/v1/auth/logout").back().headers.at("authorization"), "Bearer kept");
  // The kind of error matters: NoEntry means the entry is gone, while another kind would mean that
  // the keychain could not be read.
  EXPECT_EQ(keychain_read("api-token").error().kind, KeychainErrorKind::NoEntry);
}

TEST_F(KeychainOnSignin, AWebPasswordSessionIsKeptAsTheWebToken) {
  server.script(
      "POST", "/v1/auth/password",
      signin_answer(200, R"({"token":"webkept","user":{"id":"u2","email":"w@example.org","name":"W"}})"));
  ASSERT_TRUE(
      call("web_auth_password", {{"email", "w@example.org"}, {"password", "pw"}, {"register", false}}).ok);
  // The web session has its own entry, "web-token", apart from the library's "api-token".
  EXPECT_EQ(keychain_read("web-token").value_or("?"), "webkept");
  EXPECT_FALSE(memory_web_token().get());
  // The keyring outlives the test, and no sign-out runs here, so the entry is removed by hand.
  ASSERT_TRUE(keychain_delete("web-token"));
}

}  // namespace
}  // namespace doskel::app
