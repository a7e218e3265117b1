/*
 * Runs the account commands by name through a dispatcher against an account-server double and
 * checks three things: the answer the caller gets, the requests the double recorded, and the
 * session state left behind. A test first chooses where the library lives. After on_server() the
 * client in state.api carries the account session; without it the picture and confirmation
 * commands use the web client's token and its default server. Answers are then scripted per method
 * and path before the call that needs them. The tokens and the web client's address live outside
 * the fixture, so its constructor puts them into a known state.
 */
#include "app/commands/account_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "account_double/account_double.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "app/platform/settings/temp_dir.hpp"
#include "app/state/account/session_keeping.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/support/command_harness.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "base/text/base64.hpp"
#include "core/archive/zip_reader.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using doskel::testing::AccountDouble;
using doskel::testing::ScriptedAnswer;
using nlohmann::json;
namespace fs = std::filesystem;

// Builds one answer for the double to give. The body is empty and the type JSON unless a test says
// otherwise, so a bare status such as 204 or 404 needs one argument.
ScriptedAnswer profile_answer(int status, std::string body = "",
                              std::vector<std::pair<std::string, std::string>> headers = {},
                              std::string content_type = "application/json") {
  ScriptedAnswer scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  scripted.headers = std::move(headers);
  scripted.content_type = std::move(content_type);
  return scripted;
}

// The double's address is known only at run time, so the test appends server.base() to this before
// comparing.
constexpr const char* kSignedOutText = "signed_out: not signed in to the API server at ";

// The keychain off, a library on a real SQLite file, the save dialog
// answering `picked`, and the account-server double as the library's
// server (`on_server`) or as the default server of the web client.
class AccountCommands : public ::testing::Test {
 protected:
  // The home folder and the keychain switch are set before anything is opened or registered, so
  // the commands find the temporary folder and not the real one of the user running the tests.
  AccountCommands() {
    env.set("BRISEL_HOME", home.path().string());
    env.set("BRISEL_NO_KEYCHAIN", "1");
    // Both tokens are reached through free functions and the destructor leaves them alone, so a
    // token set by an earlier test in the same process would still be there without this reset.
    memory_api_token().set(std::nullopt);
    memory_web_token().set(std::nullopt);
    set_web_client_server(server.base());
    state.session_token = "t0k";
    state.store = store::SqliteStore::open((home.path() / "library.sqlite").string()).value();
    AccountCommandHooks hooks;
    hooks.dialogs.show = [this](const DialogRequest& request) -> std::vector<std::string> {
      std::lock_guard lock(mutex);
      asked.push_back(request);
      if (!picked) return {};
      return {"file://" + picked->string()};
    };
    // A fixed day makes the suggested archive name predictable: doskel-my-data-2026-03-07.zip.
    hooks.today = [] { return std::string("2026-03-07"); };
    register_account_commands(dispatcher, std::move(hooks));
    dispatcher.register_state(state);
  }
  // The web client's address outlives the fixture but the double does not, so the address is
  // replaced here, before the members are destroyed.
  ~AccountCommands() override { set_web_client_server(""); }

  // Puts the library on the double's server with `token` as the account session. A failed ASSERT
  // leaves this helper but not the test that called it, so state.api would stay unset and later
  // checks would fail as well.
  void on_server(std::string token = "s1") {
    auto client = core::account::api_connect(server.base(), std::move(token));
    ASSERT_TRUE(client) << client.error();
    state.api = *client;
  }
  // Adds the app session token, the same value as state.session_token. It is separate from the
  // account tokens that reach the server as "Bearer ..." headers.
  testing::Answer call(const std::string& name, json args = json::object()) {
    args["token"] = "t0k";
    return testing::call_and_wait(dispatcher, name, args);
  }
  // Folds both outcomes into one string so that a single comparison covers them: a success with no
  // value reads "ok: null", an error reads as its bare text. An unexpected success therefore shows
  // its value in the failure message. An error value has to be a JSON string, or get throws.
  std::string failure(const std::string& name, json args = json::object()) {
    const testing::Answer answer = call(name, std::move(args));
    return answer.ok ? "ok: " + answer.value.dump() : answer.value.get<std::string>();
  }
  // Counts requests to one path, whatever their method.
  std::size_t seen(const std::string& path) { return server.requests_to(path).size(); }

  // Members are built in this order and destroyed in reverse, so the temporary folder outlasts the
  // store opened inside it and the dispatcher whose hook captures `this`.
  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  AccountDouble server;
  AppState state;
  std::mutex mutex;
  std::vector<DialogRequest> asked;
  std::optional<fs::path> picked;
  // Has to stay above the dispatcher, whose initializer dereferences it.
  std::unique_ptr<Runtime> runtime = testing::make_test_runtime();
  Dispatcher dispatcher{*runtime};
};

// Writes a picture the way the commands take and return it: "data:", the type, ";base64," and the
// encoded bytes.
std::string picture_text(std::string_view mime, std::string_view bytes) {
  return "data:" + std::string(mime) + ";base64," + encode_base64(bytes);
}

TEST_F(AccountCommands, APictureTextIsCheckedBeforeAnythingIsSent) {
  on_server();
  // The longest text that is accepted, then one byte more.
  const std::string prefix = "data:image/png;base64,";
  // The prefix is 22 bytes, which leaves 409,578 characters. That is 2 over a multiple of 4, so
  // the loop drops two and the text ends at 409,598 bytes. A length that is no multiple of 4 would
  // be refused as unreadable and say nothing about the size limit.
  std::string longest = prefix + std::string(409'600 - prefix.size(), 'A');
  while ((longest.size() - prefix.size()) % 4 != 0) longest.pop_back();
  server.script("PUT", "/v1/account/avatar", profile_answer(204));
  EXPECT_EQ(failure("set_avatar", {{"picture", longest}}), "ok: null");
  EXPECT_EQ(server.requests_to("/v1/account/avatar").back().headers.at("content-type"), "image/png");
  // This text has no "data:" prefix either, yet the answer is about size, so the length is checked
  // before the form.
  EXPECT_EQ(failure("set_avatar", {{"picture", std::string(409'601, 'A')}}), "The picture is too large.");

  // The first three have a readable form but a type that is not accepted: the match is
  // case-sensitive and allows no extra parameter. The rest break the form itself: no ";base64",
  // three characters instead of four, a line break inside the data, no comma, no "data:".
  const struct {
    std::string text;
    std::string answer;
  } refused[] = {
      {"data:IMAGE/PNG;base64,AAAA", "The picture must be a PNG, JPEG or WebP image."},
      {"data:image/gif;base64,AAAA", "The picture must be a PNG, JPEG or WebP image."},
      {"data:image/png;x=y;base64,AAAA", "The picture must be a PNG, JPEG or WebP image."},
      {"data:image/png,AAAA", "The picture could not be read."},
      {"data:image/png;base64,AAA", "The picture could not be read."},
      {"data:image/png;base64,AA\nAA", "The picture could not be read."},
      {"data:image/png;base64", "The picture could not be read."},
      {"image/png;base64,AAAA", "The picture could not be read."},
  };
  // The accepted upload above is already recorded, so the check is that the count stays the same,
  // not that it is zero.
  const std::size_t before = seen("/v1/account/avatar");
  for (const auto& [text, answer] : refused)
    EXPECT_EQ(failure("set_avatar", {{"picture", text}}), answer) << text;
  EXPECT_EQ(seen("/v1/account/avatar"), before);

  // A picture with no bytes passes the checks here and goes out as an empty body; judging it is
  // left to the server.
  ASSERT_EQ(failure("set_avatar", {{"picture", "data:image/webp;base64,"}}), "ok: null");
  const auto empty = server.requests_to("/v1/account/avatar").back();
  EXPECT_EQ(empty.method, "PUT");
  EXPECT_EQ(empty.body, "");
  EXPECT_EQ(empty.headers.at("content-type"), "image/webp");
  EXPECT_EQ(empty.headers.at("authorization"), "Bearer s1");
}

TEST_F(AccountCommands, PictureUploadsAndRemovalsAnswerTheServer) {
  on_server();
  const json png = picture_text("image/png", "\x89PNG");
  // A text picture is sent as PUT and null as DELETE. The same 404 reads differently for the two:
  // for PUT it means the server has no pictures at all, for DELETE the server's own words are
  // passed on. An error body is unwrapped when it is JSON with an "error" field and is used as it
  // stands otherwise.
  const struct {
    std::string method;
    int status;
    std::string body;
    json picture;
    std::string answer;
  } cases[] = {
      {"PUT", 404, "", png, "This server does not keep pictures yet."},
      {"PUT", 405, "", png, "This server does not keep pictures yet."},
      {"PUT", 400, R"({"error":"x"})", png, "x"},
      {"PUT", 400, "plain words", png, "plain words"},
      {"PUT", 500, "broken", png, "broken"},
      {"DELETE", 404, "No picture to remove.", nullptr, "No picture to remove."},
      {"DELETE", 204, "", nullptr, "ok: null"},
  };
  for (const auto& c : cases) {
    server.script(c.method, "/v1/account/avatar", profile_answer(c.status, c.body));
    EXPECT_EQ(failure("set_avatar", {{"picture", c.picture}}), c.answer) << c.method << " " << c.status;
    EXPECT_EQ(server.requests_to("/v1/account/avatar").back().method, c.method);
  }
  server.script("PUT", "/v1/account/avatar", profile_answer(204));
  ASSERT_EQ(failure("set_avatar", {{"picture", png}}), "ok: null");
  // The server receives the decoded bytes, not the base64 text.
  EXPECT_EQ(server.requests_to("/v1/account/avatar").back().body, "\x89PNG");
}

TEST_F(AccountCommands, APictureAnswerIsKeptOnlyWhenItIsOneOfTheThreeTypes) {
  on_server();
  // The explicit length keeps the NUL and the byte after it; without it the string would end after
  // "PNG" and the test would not cover binary data.
  const std::string bytes("\x89PNG\0\x01", 6);
  // What follows the semicolon is dropped and the remainder has to match exactly. "image/png; x=y"
  // leaves "image/png" and is kept, while "image/png ;x" leaves a trailing space and is not. An
  // unaccepted type gives null, not an error.
  const struct {
    std::string type;
    json answer;
  } cases[] = {
      {"image/png; x=y", picture_text("image/png", bytes)},
      {"image/jpeg", picture_text("image/jpeg", bytes)},
      {"IMAGE/PNG", nullptr},
      {"image/png ;x", nullptr},
      {"text/plain", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    server.script("GET", "/v1/account/avatar", profile_answer(200, bytes, {}, c.type));
    const testing::Answer answer = call("get_avatar");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, c.answer) << c.type;
  }
  server.script("GET", "/v1/account/avatar", profile_answer(404));
  EXPECT_TRUE(call("get_avatar").value.is_null());

  // A 401 is an error and leaves the client signed out.
  server.script("GET", "/v1/account/avatar", profile_answer(401, "who?"));
  EXPECT_EQ(failure("get_avatar"), kSignedOutText + server.base());
  // With the session gone, both commands answer without asking the server, which the unchanged
  // request count proves. Reading gives null, while changing the picture is an error.
  const std::size_t asked_before = server.requests().size();
  EXPECT_TRUE(call("get_avatar").value.is_null());
  EXPECT_EQ(failure("set_avatar", {{"picture", nullptr}}), "Sign in to an account to give it a picture.");
  EXPECT_EQ(server.requests().size(), asked_before);
}

TEST_F(AccountCommands, WithTheLibraryHereThePictureNeedsTheWebSession) {
  EXPECT_TRUE(call("get_avatar").value.is_null());
  EXPECT_EQ(failure("set_avatar", {{"picture", nullptr}}), "Sign in to an account to give it a picture.");
  EXPECT_TRUE(server.requests_to("/v1/account/avatar").empty());

  // state.api is still unset here, so the web token alone is enough to send the picture request to
  // the default server.
  memory_web_token().set("w1");
  server.script("GET", "/v1/account/avatar", profile_answer(200, "jpg", {}, "image/jpeg"));
  EXPECT_EQ(call("get_avatar").value, picture_text("image/jpeg", "jpg"));
  EXPECT_EQ(server.requests_to("/v1/account/avatar").back().headers.at("authorization"), "Bearer w1");
}

TEST_F(AccountCommands, UsageNeedsTheLibraryOnASignedInServer) {
  EXPECT_TRUE(call("account_usage").value.is_null());
  EXPECT_TRUE(server.requests_to("/v1/account/usage").empty());

  on_server();
  server.script("GET", "/v1/account/usage", profile_answer(200, R"({"z":1,"a":[2]})"));
  EXPECT_EQ(call("account_usage").value, json({{"z", 1}, {"a", {2}}}));
  // A server that does not know this path counts as having no usage to show, so 405 gives null.
  // Other failures, such as the 500 below, reach the user with the server's text.
  server.script("GET", "/v1/account/usage", profile_answer(405));
  EXPECT_TRUE(call("account_usage").value.is_null());
  server.script("GET", "/v1/account/usage", profile_answer(500, "down"));
  EXPECT_EQ(failure("account_usage"), "down");
}

TEST_F(AccountCommands, DeletingTheAccountForgetsTheSessionOnlyWhenTheServerAgrees) {
  EXPECT_EQ(failure("delete_account", {{"email", "a@example.org"}}), "Sign in to your Doskel server first.");

  on_server();
  // The session is held in three places: the client in state.api, the stored token and the
  // signed-in user. All three are filled so the test can see that a refusal keeps them and a
  // success clears them.
  memory_api_token().set("s1");
  state.account.set(AuthUser{"u1", "a@example.org", "A"});
  server.script("DELETE", "/v1/account", profile_answer(403, "That is not your e-mail address."));
  EXPECT_EQ(failure("delete_account", {{"email", " A@example.org"}}), "That is not your e-mail address.");
  // The address goes out exactly as typed, with its leading space and capital letter, so the
  // comparison is the server's to make.
  EXPECT_EQ(server.requests_to("/v1/account").back().body, R"({"email":" A@example.org"})");
  EXPECT_EQ(core::account::api_session_token(*state.api), "s1");
  EXPECT_EQ(memory_api_token().get(), "s1");
  EXPECT_TRUE(state.account.get());

  server.script("DELETE", "/v1/account", profile_answer(204));
  const testing::Answer deleted = call("delete_account", {{"email", "a@example.org"}});
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_EQ(core::account::api_session_token(*state.api), "");
  EXPECT_FALSE(memory_api_token().get());
  EXPECT_FALSE(state.account.get());
  // The answer carries the new signed-out state, so the caller does not have to ask for it
  // separately.
  EXPECT_TRUE(deleted.value["auth"]["user"].is_null()) << deleted.value;
}

// The entries of an archive, in order, with their bytes.
std::vector<std::pair<std::string, std::string>> archive_entries(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto reader = core::archive::ZipReader::open_memory(bytes);
  // An unreadable or absent archive gives an empty list, which is why callers assert a size of 2
  // before they index into it.
  if (!reader) return {};
  std::vector<std::pair<std::string, std::string>> entries;
  for (std::uint64_t i = 0; i < reader->entry_count(); ++i)
    entries.emplace_back(reader->entry(i)->name, reader->read(i, 1 << 24).value());
  return entries;
}

// A folder that was never created counts as empty. The error_code overloads keep a file system
// error from throwing out of the check.
bool private_temp_is_empty() {
  std::error_code ignored;
  return !fs::exists(private_temp_dir(), ignored) || fs::is_empty(private_temp_dir(), ignored);
}

TEST_F(AccountCommands, TheDataExportHoldsTheServersAccountAndLibrary) {
  // Cancelled: nothing written, nothing asked.
  const testing::Answer cancelled = call("export_my_data");
  ASSERT_TRUE(cancelled.ok) << cancelled.value;
  EXPECT_TRUE(cancelled.value.is_null());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Download my data");
  EXPECT_EQ(asked[0].suggested_name, "doskel-my-data-2026-03-07.zip");
  EXPECT_EQ(asked[0].filters.at(0).name, "ZIP archive");
  EXPECT_EQ(asked[0].filters.at(0).extensions, std::vector<std::string>{"zip"});

  on_server();
  picked = home.path() / "mine.zip";
  // The explicit length carries the bytes after the NUL, so a copy made as a C string would be
  // noticed.
  const std::string library("SQLite format 3\0\xff\x01 rest", 22);
  server.script("GET", "/v1/account/library", profile_answer(200, library, {}, "application/octet-stream"));
  // Keys are out of order at both levels on purpose: the archive is expected to hold them sorted
  // and indented by two spaces, "a" before "b" and "x" before "y".
  server.script("GET", "/v1/account/data", profile_answer(200, R"({"b":{"z":1,"a":2},"a":[{"y":0,"x":0}]})"));
  const testing::Answer written = call("export_my_data");
  ASSERT_TRUE(written.ok) << written.value;
  EXPECT_EQ(written.value, picked->string());
  const auto entries = archive_entries(*picked);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].first, "account.json");
  EXPECT_EQ(entries[0].second,
            "{\n  \"a\": [\n    {\n      \"x\": 0,\n      \"y\": 0\n    }\n  ],\n  \"b\": {\n    \"a\": 2,\n"
            "    \"z\": 1\n  }\n}");
  EXPECT_EQ(entries[1].first, "library.sqlite");
  EXPECT_EQ(entries[1].second, library);
  EXPECT_TRUE(private_temp_is_empty());

  // A failure after the library copy was made leaves no copy behind and
  // the earlier archive whole.
  server.script("GET", "/v1/account/data", profile_answer(500, "no data today"));
  EXPECT_EQ(failure("export_my_data"), "Could not save your data: no data today");
  EXPECT_TRUE(private_temp_is_empty());
  // The failed export aimed at the same path as the successful one, so two readable entries show
  // that the earlier archive was not replaced by a partial one.
  EXPECT_EQ(archive_entries(*picked).size(), 2u);
}

// With no server in state.api, account.json holds the library's location and a note instead of
// account data, and the copy comes from the local store.
TEST_F(AccountCommands, TheDataExportOfALibraryHereSaysSo) {
  picked = home.path() / "here.zip";
  const testing::Answer written = call("export_my_data");
  ASSERT_TRUE(written.ok) << written.value;
  const auto entries = archive_entries(*picked);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(json::parse(entries[0].second),
            json({{"library", state.store->store_location()},
                  {"note", "The library is on this computer; nothing about you is kept on a server."}}));
  const fs::path exported = home.path() / "exported.sqlite";
  ASSERT_TRUE(state.store->export_library(exported.string()));
  std::ifstream in(exported, std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The two copies come from separate exports, so they are compared by size and by their first 16
  // bytes, the fixed header string of an SQLite file, and not byte for byte.
  EXPECT_EQ(entries[1].second.substr(0, 16), expected.substr(0, 16));
  EXPECT_EQ(entries[1].second.size(), expected.size());
  EXPECT_TRUE(server.requests_to("/v1/account/library").empty());
  EXPECT_TRUE(private_temp_is_empty());
}

TEST_F(AccountCommands, ConfirmationCallsReachTheDefaultServerWithTheLibraryHere) {
  memory_web_token().set("w1");
  server.script("POST", "/v1/auth/resend-confirmation", profile_answer(204));
  ASSERT_EQ(failure("resend_confirmation"), "ok: null");
  auto sent = server.requests_to("/v1/auth/resend-confirmation").back();
  // Without a language argument the field is still sent, as an empty string.
  EXPECT_EQ(sent.body, R"({"language":""})");
  EXPECT_EQ(sent.headers.at("authorization"), "Bearer w1");
  ASSERT_EQ(failure("resend_confirmation", {{"language", "de"}}), "ok: null");
  EXPECT_EQ(server.requests_to("/v1/auth/resend-confirmation").back().body, R"({"language":"de"})");
  server.script("POST", "/v1/auth/resend-confirmation", profile_answer(429, "Wait a minute."));
  EXPECT_EQ(failure("resend_confirmation"), "Wait a minute.");

  const std::string login =
      R"({"name":"Hosted","provider":"anthropic","base_url":"https://m.example","api_key":"k2","model":"m2"})";
  // A login is put in place first, so that the unconfirmed answer below can be seen to leave it
  // alone.
  state.model_login.set(ModelLogin{});
  server.script("GET", "/v1/clarifier-login",
                profile_answer(200, R"({"endpoint":"https://c.example","api_key":"ck","model":"fresh"})"));
  // A 202 with this header means the address still waits for confirmation. The flag is raised, the
  // existing login stays, and the clarifier login fetched in the same check is not stored.
  server.script("GET", "/v1/model-login", profile_answer(202, "", {{"x-doskel-unconfirmed", "1"}}));
  const testing::Answer waiting = call("check_confirmation");
  ASSERT_TRUE(waiting.ok) << waiting.value;
  EXPECT_TRUE(state.email_unconfirmed.load());
  EXPECT_TRUE(state.model_login.get());
  EXPECT_FALSE(state.server_clarifier.get()) << "what came with the mark is dropped";
  EXPECT_EQ(server.requests_to("/v1/model-login").back().headers.at("authorization"), "Bearer w1");

  // A plain 200 clears the flag and replaces the login; this time the clarifier login is stored
  // too.
  server.script("GET", "/v1/model-login", profile_answer(200, login));
  const testing::Answer confirmed = call("check_confirmation");
  ASSERT_TRUE(confirmed.ok) << confirmed.value;
  EXPECT_FALSE(state.email_unconfirmed.load());
  ASSERT_TRUE(state.model_login.get());
  EXPECT_EQ(state.model_login.get()->api_key, "k2");
  ASSERT_TRUE(state.server_clarifier.get());
  EXPECT_EQ(state.server_clarifier.get()->model(), "fresh");

  // Here 404 means the server has no login for this account, so the one held is removed, unlike in
  // the unconfirmed case.
  server.script("GET", "/v1/model-login", profile_answer(404));
  ASSERT_TRUE(call("check_confirmation").ok);
  EXPECT_FALSE(state.model_login.get());
}

// Nothing scripted: the double keeps the account's picture and data itself.
TEST_F(AccountCommands, ThePictureAndTheAccountLiveOnTheServerUntilItIsDeleted) {
  // The account is tied to the same token that on_server() uses by default, so the double can tell
  // whose picture and data are asked for.
  server.add_account("s1", AuthUser{"u1", "a@example.org", "A"});
  on_server();
  EXPECT_TRUE(call("get_avatar").value.is_null());
  const std::string png = picture_text("image/png", "\x89PNG");
  ASSERT_EQ(failure("set_avatar", {{"picture", png}}), "ok: null");
  EXPECT_EQ(call("get_avatar").value, png);
  EXPECT_EQ(call("account_usage").value, json({{"requests", 0}, {"tokens", 0}}));

  picked = home.path() / "mine.zip";
  ASSERT_TRUE(call("export_my_data").ok);
  const auto entries = archive_entries(*picked);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(json::parse(entries[0].second)["account"]["email"], "a@example.org");
  EXPECT_TRUE(entries[1].second.starts_with("SQLite format 3"));

  ASSERT_EQ(failure("set_avatar", {{"picture", nullptr}}), "ok: null");
  // The second removal finds nothing, which shows that the first one took effect on the server.
  EXPECT_EQ(failure("set_avatar", {{"picture", nullptr}}), "There is no picture to remove.");
  EXPECT_EQ(failure("delete_account", {{"email", "b@example.org"}}),
            "That is not the e-mail address of this account.");
  ASSERT_TRUE(call("delete_account", {{"email", "a@example.org"}}).ok);
  EXPECT_EQ(core::account::api_session_token(*state.api), "");
}

}  // namespace
}  // namespace doskel::app
