/*
 * Sends calls through a dispatcher and compares the exact answer, so both the refusal texts and
 * the order of the checks are fixed here. The fixture registers the session commands and simple
 * bodies that answer "ran" and their name, which shows whether a call got past its guard. An
 * unknown name is answered first, then the role filter, the arguments, the guard and at last the
 * body. Further tests cover answers that come after the dispatcher has returned, a dispatcher
 * without state, and the status reply helper.
 */
#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/session_commands.hpp"
#include "app/dispatch/status_reply.hpp"
#include "app/state/app_state.hpp"
#include "base/error.hpp"
#include "app/tests/support/command_harness.hpp"
#include "app/tests/support/test_state.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using testing::call_and_wait;
using testing::make_call;

CommandResult ran(CommandContext& ctx) { return json("ran " + ctx.call.name); }

// Each test gets its own state, token and dispatcher, so a token handed out or a handler added in
// one test does not reach the next.
class DispatcherTest : public ::testing::Test {
 protected:
  // The dispatcher takes the runtime by dereferencing the member, so runtime must be declared
  // before dispatcher; members are initialised in the order of their declaration.
  DispatcherTest() : runtime(testing::make_test_runtime()), dispatcher(*runtime) {
    state.session_token = make_session_token();
    token = state.session_token;
    // This form also makes the state known to the dispatcher. Without it calls stop at the `state`
    // argument, as the test without state shows.
    register_session_commands(dispatcher, state);
    // Stand-in bodies for commands whose subsystems are not built: they
    // show whether the body was reached.
    for (const char* name :
         {"get_status", "get_settings", "count_files", "auth_begin", "vault_status", "open_sample",
          "debug_backlog", "prompts_window_show", "desktop_widget_show_main", "desktop_widget_pin",
          "extract_text", "send_message", "notify_inbox"})
      EXPECT_TRUE(dispatcher.add(name, ran));
  }
  // Works on its own copy of the arguments and replaces a token that is already in them.
  json with_token(json args = json::object()) const {
    args["token"] = token;
    return args;
  }

  AppState state;
  std::string token;
  std::unique_ptr<Runtime> runtime;
  Dispatcher dispatcher;
};

TEST_F(DispatcherTest, UnknownNamesAreRefusedWithTheNameAsSent) {
  // Names in the table whose handlers are not built answer the same way.
  for (const std::string name :
       {"no_such_cmd", "Get_session_token", "get_session_token ", "", "layout_list"}) {
    // No token is sent, so the answer also shows that the name is looked up before any guard. An
    // empty name leaves two spaces in the text.
    const auto answer = call_and_wait(dispatcher, name);
    EXPECT_FALSE(answer.ok) << name;
    EXPECT_EQ(answer.value, "Command " + name + " not found");
  }
}

// The first caller gets the token and everyone after that is refused, the same window included.
// The state keeps its token after handing it out, since later calls are compared with it.
TEST_F(DispatcherTest, SessionTokenIsHandedOutOnce) {
  const auto first = call_and_wait(dispatcher, "get_session_token");
  ASSERT_TRUE(first.ok);
  const std::string handed = first.value.get<std::string>();
  EXPECT_EQ(handed, state.session_token);
  ASSERT_EQ(handed.size(), 32u);
  EXPECT_EQ(handed.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The digits come without dashes, so the version digit, first of the third group, sits at index
  // 8 + 4 = 12.
  EXPECT_EQ(handed[12], '4');  // a version-4 UUID's digits
  for (const char* window : {"main", "prompts"}) {
    const auto again = call_and_wait(dispatcher, "get_session_token", json::object(), window);
    EXPECT_FALSE(again.ok);
    EXPECT_EQ(again.value, "token already issued");
  }
}

// Testing and marking the token as issued has to be one atomic step. If they were separate, two
// threads could both find it unissued and this count would exceed 1, which calls made one after
// another could not show.
TEST_F(DispatcherTest, SimultaneousFirstCallsGiveTheTokenToExactlyOne) {
  std::atomic<int> winners{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (call_and_wait(dispatcher, "get_session_token").ok) ++winners;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
}

// For a Full command the token is checked first, then the sign-in, then the vault: get_settings
// with nobody signed in and a locked vault answers signed_out, not locked. open_sample skips the
// sign-in but not the vault, and vault_status needs only the token. get_status runs for a
// signed-out server library even when the vault is locked, yet answers locked for a local one.
TEST_F(DispatcherTest, GuardsAnswerInTheirOrder) {
  enum Setup { Local, LocalLocked, ServerSignedOut, ServerSignedOutLocked };
  struct Case {
    Setup setup;
    std::string name;
    json args;
    std::string window;
    std::string expected;  // "ran <name>" or the refusal text
  };
  const std::string wrong(32, '0');
  // The token must match in full: its first 31 characters are refused, and so is the token with
  // one more character. A missing or non-string token is an argument error that names the command,
  // not "unauthorized".
  const std::vector<Case> cases = {
      {Local, "get_status", json::object(), "main",
       "invalid args `token` for command `get_status`: command get_status missing required key token"},
      {Local,
       "get_settings",
       {{"token", 7}},
       "main",
       "invalid args `token` for command `get_settings`: invalid type: integer `7`, expected a string"},
      {Local, "get_settings", with_token(), "main", "ran get_settings"},
      {Local, "get_settings", {{"token", token.substr(0, 31)}}, "main", "unauthorized"},
      {Local, "get_settings", {{"token", token + "0"}}, "main", "unauthorized"},
      // The token comes first, whatever else is wrong.
      {ServerSignedOutLocked, "get_settings", {{"token", wrong}}, "main", "unauthorized"},
      {ServerSignedOutLocked, "get_status", {{"token", wrong}}, "main", "unauthorized"},
      {ServerSignedOutLocked, "open_sample", {{"token", wrong}}, "main", "unauthorized"},
      // Nobody signed in to a server library.
      {ServerSignedOut, "get_settings", with_token(), "main", "signed_out"},
      {ServerSignedOut, "count_files", with_token(), "main", "signed_out"},
      {ServerSignedOutLocked, "get_settings", with_token(), "main", "signed_out"},
      {ServerSignedOut, "get_status", with_token(), "main", "ran get_status"},
      {ServerSignedOutLocked, "get_status", with_token(), "main", "ran get_status"},
      {ServerSignedOut, "auth_begin", with_token(), "main", "ran auth_begin"},
      {ServerSignedOut, "open_sample", with_token(), "main", "ran open_sample"},
      // A locked vault.
      {LocalLocked, "get_settings", with_token(), "main", "locked"},
      {LocalLocked, "get_status", with_token(), "main", "locked"},
      {LocalLocked, "open_sample", with_token(), "main", "locked"},
      {LocalLocked, "vault_status", with_token(), "main", "ran vault_status"},
      {ServerSignedOutLocked, "open_sample", with_token(), "main", "locked"},
      // Calling windows need no token.
      {Local, "debug_backlog", with_token(), "main", "unauthorized"},
      {Local, "debug_backlog", json::object(), "debug", "ran debug_backlog"},
      {Local, "prompts_window_show", json::object(), "main", "unauthorized"},
      {Local, "prompts_window_show", json::object(), "prompts", "ran prompts_window_show"},
      {Local, "desktop_widget_show_main", json::object(), "main", "unauthorized"},
      {Local, "desktop_widget_show_main", json::object(), "deskwidget-3", "ran desktop_widget_show_main"},
      {Local, "notify_inbox", json::object(), "popup-1", "ran notify_inbox"},
      // Desktop widgets prove themselves with window and key together.
      {Local, "desktop_widget_pin", json::object(), "deskwidget-1",
       "invalid args `key` for command `desktop_widget_pin`: command desktop_widget_pin missing required key "
       "key"},
      {Local, "desktop_widget_pin", {{"key", "k1"}}, "deskwidget-1", "ran desktop_widget_pin"},
      {Local, "desktop_widget_pin", {{"key", "k2"}}, "deskwidget-1", "unauthorized"},
      {Local, "desktop_widget_pin", {{"key", "k1"}}, "deskwidget-2", "unauthorized"},
      {Local, "desktop_widget_pin", {{"key", ""}}, "deskwidget-9", "unauthorized"},
      {LocalLocked, "desktop_widget_pin", {{"key", "k1"}}, "deskwidget-1", "ran desktop_widget_pin"},
  };
  // The key belongs to one window: k1 opens deskwidget-1 but is refused from deskwidget-2, which
  // is not in this list. These rows pass with a locked vault too, since this guard does not ask
  // for it.
  auto widgets = std::make_shared<testing::TestDesktopWidgets>();
  widgets->widgets = {{"deskwidget-1", "k1"}, {"deskwidget-9", ""}};
  state.desktop_widgets = widgets;
  for (const auto& c : cases) {
    const bool server = c.setup == ServerSignedOut || c.setup == ServerSignedOutLocked;
    const bool locked = c.setup == LocalLocked || c.setup == ServerSignedOutLocked;
    // Both settings are written again for each row, so no row depends on the one before. A null
    // api stands for a local library, where sign-in is not asked for.
    state.api = server ? testing::client_signed_in(false) : nullptr;
    testing::set_vault_locked(state, locked);
    const auto answer = call_and_wait(dispatcher, c.name, c.args, c.window);
    EXPECT_EQ(answer.value, c.expected) << c.name << " from " << c.window << " with " << c.args.dump();
    EXPECT_EQ(answer.ok, c.expected.starts_with("ran ")) << c.name;
  }
}

// The header name is matched without regard to case. A missing header answers "unauthorized",
// unlike a missing token argument, which is reported as a missing key.
TEST_F(DispatcherTest, RawBodyCommandsTakeTheTokenFromTheHeader) {
  for (const auto& [headers, expected] :
       std::vector<std::pair<std::map<std::string, std::string>, std::string>>{
           {{{"x-token", token}}, "ran extract_text"},
           {{{"X-Token", token}}, "ran extract_text"},
           {{{"x-token", "nope"}}, "unauthorized"},
           {{}, "unauthorized"}}) {
    // The future is taken out before the call is moved into the dispatcher; it is the only way
    // left to read the answer.
    auto [call, future] = make_call("extract_text", json::object());
    call.headers = headers;
    call.body = "bytes";
    dispatcher.handle(std::move(call));
    EXPECT_EQ(future.get().value, expected);
  }
}

// A wrong token is noticed only once all arguments have been read, so the rows with a bad count or
// language report that instead. Numbers are not converted: "3" and 1.5 are both refused as a
// 64-bit integer. An absent language and a null one reach the body alike, as no value.
TEST_F(DispatcherTest, AllArgumentsAreReadBeforeTheGuard) {
  ASSERT_TRUE(dispatcher.add(
      "set_language", args(arg<std::int64_t>("count"), arg<std::optional<std::string>>("language")),
      [](CommandContext&, std::int64_t count, std::optional<std::string> language) -> CommandResult {
        return json{{"count", count}, {"language", language ? json(*language) : json()}};
      }));
  struct Case {
    json args;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"token", "wrong"}},
       "invalid args `count` for command `set_language`: command set_language missing required key count"},
      {{{"token", "wrong"}, {"count", "3"}},
       "invalid args `count` for command `set_language`: invalid type: string \"3\", expected a 64-bit "
       "signed integer"},
      {{{"token", "wrong"}, {"count", 1.5}},
       "invalid args `count` for command `set_language`: invalid type: floating point `1.5`, expected a "
       "64-bit signed integer"},
      {{{"token", "wrong"}, {"count", 3}, {"language", false}},
       "invalid args `language` for command `set_language`: invalid type: boolean `false`, expected a "
       "string"},
      {{{"token", "wrong"}, {"count", 3}}, "unauthorized"},
      {with_token({{"count", -3}}), R"({"count":-3,"language":null})"},
      {with_token({{"count", 3}, {"language", nullptr}}), R"({"count":3,"language":null})"},
      {with_token({{"count", 3}, {"language", "de"}}), R"({"count":3,"language":"de"})"},
  };
  for (const auto& c : cases) {
    const auto answer = call_and_wait(dispatcher, "set_language", c.args);
    // A success is compared as JSON text, a refusal as the bare string; dumping the refusal would
    // add quotes and escapes.
    EXPECT_EQ(answer.ok ? answer.value.dump() : answer.value.get<std::string>(), c.expected) << c.args.dump();
  }
}

// The filter needs three things: a server library, a signed-in account and a role that bars the
// command. The steps take them away one at a time, and the same send_message then gets as far as
// the guard and finally the body.
TEST_F(DispatcherTest, RoleFilterAnswersBeforeArgumentsAndToken) {
  testing::sign_in(state, AccountRole::Guest);
  // Refused even with no token and no handler built for the name.
  EXPECT_EQ(call_and_wait(dispatcher, "send_message").value, "Your account has no access to the model.");
  EXPECT_EQ(call_and_wait(dispatcher, "open_app", {{"token", "x"}}).value,
            "Your account cannot change apps.");
  EXPECT_EQ(call_and_wait(dispatcher, "get_settings", with_token()).value, "ran get_settings");

  // Nobody signed in: no role, nothing refused by it; the guard answers.
  testing::sign_in(state, std::nullopt);
  EXPECT_EQ(call_and_wait(dispatcher, "send_message", with_token()).value, "signed_out");

  // A local library refuses nothing by role, whoever was signed in last.
  state.api = nullptr;
  // The guest role is still set here, so the call passes because of the null api and not for want
  // of a role.
  state.account.set(AuthUser{"u", "", "", AccountRole::Guest});
  EXPECT_EQ(call_and_wait(dispatcher, "send_message", with_token()).value, "ran send_message");
}

// The body blocks until the test releases it. Were it run inside handle, that call would never
// return and the release below would not be reached.
TEST_F(DispatcherTest, AsyncCommandAnswersFromItsTaskAfterTheDispatcherReturned) {
  std::promise<void> release;
  // A shared future can be copied, so the handler keeps its own copy and can wait on it through a
  // const capture.
  auto released = release.get_future().share();
  ASSERT_TRUE(dispatcher.add("check_update", [released](CommandContext&) -> CommandResult {
    released.wait();
    return json("slow done");
  }));
  auto [slow_call, slow_answer] = make_call("check_update", with_token());
  dispatcher.handle(std::move(slow_call));  // returns at once
  EXPECT_TRUE(call_and_wait(dispatcher, "get_session_token").ok);
  // A wait of zero only asks whether the answer is there; it must not be before the release.
  EXPECT_EQ(slow_answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(slow_answer.get().value, "slow done");

  const auto refused = call_and_wait(dispatcher, "count_files", {{"token", "wrong"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "unauthorized");
}

TEST_F(DispatcherTest, DeferredBodyAnswersLater) {
  // The body runs on a pool thread: the reply it keeps is handed over.
  std::promise<std::shared_ptr<Reply>> kept_reply;
  // Once defer has been called, the returned value is dropped and the call stays open until the
  // kept reply is resolved.
  ASSERT_TRUE(dispatcher.add("get_folders", [&kept_reply](CommandContext& ctx) -> CommandResult {
    kept_reply.set_value(ctx.defer());
    return json("ignored");
  }));
  auto [call, future] = make_call("get_folders", with_token());
  dispatcher.handle(std::move(call));
  // Waits until the body has run and handed over its reply.
  const std::shared_ptr<Reply> kept = kept_reply.get_future().get();
  EXPECT_EQ(future.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  kept->resolve(json("later"));
  EXPECT_EQ(future.get().value, "later");
}

// A plain nlohmann::json object sorts its keys and would put id before name, so the record has to
// stay an ordered_json all the way to the reply.
TEST_F(DispatcherTest, RecordsKeepTheirDeclaredFieldOrderInTheAnswer) {
  ASSERT_TRUE(dispatcher.add("get_folders", [](CommandContext&) -> CommandResult {
    nlohmann::ordered_json record;
    record["name"] = "b";
    record["id"] = 1;
    return record;
  }));
  std::promise<std::string> sent;
  // Built by hand so that the reply can dump the value exactly as it arrives; the order of keys is
  // visible only in that text.
  CommandCall call;
  call.name = "get_folders";
  call.args = std::make_shared<const json>(with_token());
  call.window = "main";
  call.reply = std::make_shared<Reply>(
      [&sent](bool, const nlohmann::ordered_json& value) { sent.set_value(value.dump()); });
  dispatcher.handle(std::move(call));
  EXPECT_EQ(sent.get_future().get(), R"({"name":"b","id":1})");
}

// The missing state is reported like a bad argument, even for send_message, which the role filter
// would otherwise look at. A name without a handler is still answered first, as the last line
// shows.
TEST(DispatcherWithoutState, RefusesAtTheStateArgumentWithoutTheRoleFilter) {
  auto runtime = testing::make_test_runtime();
  Dispatcher dispatcher(*runtime);
  register_session_commands(dispatcher);
  ASSERT_TRUE(dispatcher.add("send_message", ran));
  for (const char* name : {"get_session_token", "send_message"}) {
    const auto answer = call_and_wait(dispatcher, name);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, std::string("invalid args `state` for command `") + name +
                                "`: the application state is not registered yet");
  }
  EXPECT_EQ(call_and_wait(dispatcher, "layout_list").value, "Command layout_list not found");
}

}  // namespace
}  // namespace doskel::app

namespace doskel::app {
namespace {

struct TinyView {
  std::string language;
};
// Found by nlohmann through the namespace of TinyView; it lets the view be turned into JSON
// without naming its fields elsewhere.
void to_json(nlohmann::ordered_json& out, const TinyView& view) { out = {{"language", view.language}}; }

// A view becomes its JSON and an error passes through unchanged. The third case holds a byte that
// is not UTF-8: nlohmann stores it without complaint and throws only when the text is written, so
// the helper has to catch that and return it as an ordinary error.
TEST(StatusReply, AnswersTheViewItsErrorOrTheSerialisersError) {
  using View = Result<TinyView>;
  EXPECT_EQ(respond_status_view(View(TinyView{"de"})), CommandResult(nlohmann::json{{"language", "de"}}));
  EXPECT_EQ(respond_status_view(View(std::unexpected(std::string("locked")))),
            CommandResult(std::unexpected(std::string("locked"))));
  const auto broken = respond_status_view(View(TinyView{"\xff"}));
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("UTF-8"), std::string::npos) << broken.error();
}

}  // namespace
}  // namespace doskel::app
