// Page calls through the dispatcher: the window checks of apps_open, the
// person's approval, a real HTTP peer on 127.0.0.1 for the pictures a page
// fetches, and a real library file for the app-shown record.
#include "app/commands/widget_call_commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/one_connector_registry.hpp"
#include "app/agent/turn/turn_control.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "app/state/events/events.hpp"
#include "app/agent/tools/exec/web_request.hpp"
#include "core/connectors/connector_list.hpp"
#include "core/pages/shown_record.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Answers every approval card with `decision` and counts the cards.
class WidgetCall : public testing::CommandFixture {
 protected:
  // Everything a page call needs is real except the connector call, which is a stub, and the
  // person, whom the listener plays.
  WidgetCall() {
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    state.web = std::make_shared<tools::WebClient>();
    WidgetCallServices services;
    services.connectors = &registry;
    // The stub echoes its arguments, so the id a test passes to `apps_open` is also the id the
    // connector seems to return.
    services.call_connector = [](const core::connectors::Connector&, const std::string&,
                                 const json& args) -> Result<tools::ojson> { return tools::ojson(args); };
    register_widget_call_command(dispatcher, services);
    listener_ = event_hub().listen("approval://request", [this](const json& card) {
      ++cards;
      resolve_approval_body(state, card["id"].get<std::string>(), decision);
    });
  }
  // The listener refers to this fixture and must be gone before its members are.
  ~WidgetCall() override { event_hub().unlisten(listener_); }

  testing::Answer page_call(const std::string& method, const json& args, const std::string& page = "page-a") {
    return call("widget_call",
                with_token({{"task", kTask}, {"page", page}, {"method", method}, {"args", args}}));
  }
  std::shared_ptr<TaskSession> session() { return task_session(state, kTask); }
  // An app without a record gives an empty list; a store that fails to answer is reported as a
  // test failure instead.
  std::vector<core::Shown> shown(std::int64_t app) {
    const auto text = state.store->meta_get(core::shown_record_key(app));
    EXPECT_TRUE(text);
    return core::parse_shown_record(text ? *text : std::nullopt).shown;
  }

  static constexpr std::uint64_t kTask = 4;
  doskel::testing::TempDir home;
  testing::OneConnectorRegistry registry{
      "apps",
      "App library",
      {{json::object(), "apps_open", "Open an app", "", core::connectors::ToolAccess::Read}}};
  ApprovalDecision decision = ApprovalDecision::Once;
  // Atomic because a test may make its page call on a second thread, where the card can be counted
  // too.
  std::atomic<int> cards{0};
  EventHub::ListenerId listener_;
};

TEST_F(WidgetCall, WindowChecksAndUnknownMethodsAnswerBeforeAnyCard) {
  {
    auto held = session()->conversation_state.lock();
    // Window 1 is filled here, so the later request for window 3 skips number 2 and is refused.
    ASSERT_TRUE(core::screen::screen_put_window(held->screen, 1, core::screen::placeholder_window(1).second,
                                                std::nullopt, held->screen.columns));
    // A turn holds the screen.
    EXPECT_EQ(page_call("apps_open", {{"id", 1}, {"window", 1}}).value, std::string(kWorkingOnScreen));
  }

  // The block above has released the conversation by now; while it was held, the call was turned
  // away at once and did not wait for the lock.
  EXPECT_EQ(page_call("apps_open", {{"id", 1}, {"window", 3}}).value,
            "Windows are numbered one after another: 2 is the next one to open.");
  EXPECT_EQ(page_call("x", json::object()).value, "Unknown tool `x`.");
  EXPECT_EQ(
      page_call("invites_create", {{"name", "team"}, {"count", 1}, {"days", 1}, {"credit_usd", "1"}}).value,
      "Invite codes need a Doskel server: this library is only on this computer.");
  // Each refusal above came before the approval step, so the person was not bothered with a call
  // that could not succeed.
  EXPECT_EQ(cards.load(), 0);
}

TEST_F(WidgetCall, ASavedAppOpensInTheNextWindow) {
  const auto app = state.store->insert_app("a clock", "Clock", "<p>clock</p>", "p", "m", "en");
  ASSERT_TRUE(app);
  // With no window open, 1 is the next number and passes the window check. The stub returns the
  // id, and the title checked below comes from the saved app.
  const auto opened = page_call("apps_open", {{"id", *app}, {"window", 1}});
  ASSERT_TRUE(opened.ok) << opened.value;
  EXPECT_EQ(opened.value["id"], *app);
  {
    auto conversation = session()->conversation_state.lock();
    ASSERT_EQ(conversation->screen.windows.size(), 1u);
    EXPECT_EQ(conversation->screen.windows[0].title, "Clock");
  }
  // Window 2 is a valid next window after the first one opened, so this failure and the next come
  // from the id: 999 is echoed but not in the library.
  EXPECT_EQ(page_call("apps_open", {{"id", 999}, {"window", 2}}).value,
            "There is no app #999 in the library.");
  // Without an id in the arguments the echoed answer has none, which stands for a connector that
  // gives an unusable result.
  EXPECT_EQ(page_call("apps_open", {{"window", 2}}).value, "The app library did not return an id.");
}

TEST_F(WidgetCall, ADeniedCommandRunsNothing) {
  const fs::path file = home.path() / "made";
  decision = ApprovalDecision::Deny;
  EXPECT_EQ(page_call("run_command", {{"command", "touch '" + file.string() + "'"}}).value,
            "The user denied this action.");
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(cards.load(), 1);

  decision = ApprovalDecision::Once;
  // The same command now makes the file, which shows that the denial, and not a bad command, kept
  // it away before.
  EXPECT_TRUE(page_call("run_command", {{"command", "touch '" + file.string() + "'"}}).ok);
  EXPECT_TRUE(fs::exists(file));
}

// Follows one grant: page-a asks once and then runs freely, page-b brings the second card, and
// calls without a page are refused with no further card.
TEST_F(WidgetCall, ASessionAnswerHoldsForTheAskingPageAlone) {
  decision = ApprovalDecision::Session;
  const json command = {{"command", "true"}};
  ASSERT_TRUE(page_call("run_command", command, "page-a").ok);
  ASSERT_TRUE(page_call("run_command", command, "page-a").ok);
  EXPECT_EQ(cards.load(), 1);
  // Another page of the same task is asked for itself.
  decision = ApprovalDecision::Deny;
  EXPECT_EQ(page_call("run_command", command, "page-b").value, "The user denied this action.");
  EXPECT_EQ(cards.load(), 2);
  // A call that names no page would share a grant with every such call.
  const auto nameless =
      call("widget_call", with_token({{"task", kTask}, {"method", "run_command"}, {"args", command}}));
  EXPECT_FALSE(nameless.ok);
  EXPECT_FALSE(page_call("run_command", command, "").ok);
  // The count has not moved since page-b's card, so a missing page name and an empty one are both
  // refused before anyone is asked.
  EXPECT_EQ(cards.load(), 2);
}

TEST_F(WidgetCall, CancellingTheTaskEndsItsPagesCommand) {
  const fs::path pid_file = home.path() / "pid";
  // Written by the page's thread and read here only after the join, so it needs no lock.
  std::optional<testing::Answer> answer;
  std::thread page([&] {
    // The shell writes its process id before it sleeps, so the file's presence shows that the
    // command is running. The long sleep means that a quick end can only come from the cancel.
    answer = page_call("run_command", {{"command", "echo $$ > '" + pid_file.string() + "'; sleep 400"}});
  });
  // Waits at most 1000 * 10 ms, about ten seconds, for the command to start; cancelling earlier
  // could miss it.
  for (int i = 0; i < 1000 && !fs::exists(pid_file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(pid_file));
  const auto started = std::chrono::steady_clock::now();
  cancel_task_turn(state, kTask);
  page.join();
  // Far below the 400 seconds of sleep, so the command was ended and not waited out.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);

  // The task's pages go on working after the cancel.
  EXPECT_TRUE(page_call("run_command", {{"command", "true"}}).ok);
}

TEST_F(WidgetCall, AFetchedPictureIsRememberedForTheAppOnScreen) {
  testing::HttpDouble web;
  web.answer("GET /p.png", 200, "PNGDATA", "image/png");
  web.answer("POST /p.png", 200, "PNGDATA", "image/png");
  web.answer("GET /old.png", 304, "", "image/png");
  web.answer("GET /page", 200, "<p>hi</p>", "text/html");
  const std::string png = web.url() + "/p.png";
  const json get_png = {{"url", png}, {"encoding", "base64"}};

  // No library app on screen: the answer comes back, nothing is kept.
  ASSERT_TRUE(page_call("http_request", get_png).ok);

  const auto app = state.store->insert_app("a gallery", "Gallery", "<p>v1</p>", "p", "m", "en");
  ASSERT_TRUE(app);
  // The lock lasts for this one statement, so the page calls below find the conversation free.
  session()->conversation_state.lock()->current_app = CurrentApp{*app, "Gallery"};
  // The picture fetched before the app was on screen is not credited to it afterwards.
  EXPECT_TRUE(shown(*app).empty());
  // Of these six calls the first two count, and as one entry, because they fetch the same address.
  // The others each miss one condition: no base64 encoding, POST instead of GET, status 304, and a
  // body that is not a picture.
  for (const json& args : {get_png, get_png, json{{"url", png}},
                           json{{"url", png}, {"method", "POST"}, {"body", "x"}, {"encoding", "base64"}},
                           json{{"url", web.url() + "/old.png"}, {"encoding", "base64"}},
                           json{{"url", web.url() + "/page"}, {"encoding", "base64"}}}) {
    const auto answer = page_call("http_request", args);
    // Whether a picture is remembered has no effect on the page's answer: each of the six calls
    // succeeds.
    EXPECT_TRUE(answer.ok) << args << answer.value;
  }
  EXPECT_EQ(shown(*app), (std::vector<core::Shown>{{core::Shown::Kind::Web, 0, {}, {}, png}}));
}

// Pages reach the person's library through the built-in connectors, as the
// command table registers them.
class PageLibraryCalls : public testing::CommandFixture {
 protected:
  PageLibraryCalls() {
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    register_widget_call_command(dispatcher,
                                 WidgetCallServices{.connectors = &core::connectors::builtin_connectors()});
    listener_ = event_hub().listen("approval://request", [this](const json& card) {
      ++cards;
      // Each card is denied, so a change that gets through in this fixture would have skipped the
      // question.
      resolve_approval_body(state, card["id"].get<std::string>(), ApprovalDecision::Deny);
    });
  }
  ~PageLibraryCalls() override { event_hub().unlisten(listener_); }

  testing::Answer page_call(const std::string& method, const json& args) {
    return call("widget_call",
                with_token({{"task", 4}, {"page", "page-a"}, {"method", method}, {"args", args}}));
  }

  doskel::testing::TempDir home;
  std::atomic<int> cards{0};
  EventHub::ListenerId listener_;
};

TEST_F(PageLibraryCalls, TheLibraryAnswersOnceSavedReadOnlyKeepsItUnchangedAndASaveAsks) {
  const auto app = state.store->insert_app("a clock", "Clock", "<p>clock</p>", "p", "m", "en");
  ASSERT_TRUE(app);
  // The app exists, but no settings are saved for the connector yet, so even a read is answered
  // with the setup hint.
  EXPECT_EQ(page_call("apps_get", {{"id", *app}}).value,
            "The App library connector is not set up. Ask the user to type /connectors to configure it.");
  const auto before = page_call("list_connectors", json::object());
  ASSERT_TRUE(before.ok) << before.value;
  // Every built-in connector is listed, the App library last.
  EXPECT_EQ(before.value["connectors"].size(), 5u);
  EXPECT_EQ(before.value["connectors"][4]["id"], "apps");
  EXPECT_EQ(before.value["connectors"][4]["ready"], false);
  // The tools are listed although the connector is not ready, so a page can see what setting it up
  // would offer.
  EXPECT_EQ(before.value["connectors"][4]["tools"].size(), 8u);

  // Saving the access value is what makes the connector ready; the list shows it as such further
  // down.
  ASSERT_TRUE(state.store->set_connector_values("apps", {{"access", "Read only", false}}));
  const auto got = page_call("apps_get", {{"id", *app}});
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value["html"], "<p>clock</p>");
  EXPECT_EQ(page_call("apps_restore", {{"id", *app}, {"version", 1}}).value,
            "The App library connector is read only. Ask the user to set Access to \"Read and write\" in "
            "/connectors.");
  EXPECT_EQ(page_call("list_connectors", json::object()).value["connectors"][4]["ready"], true);
  // Reads, lists and the refused restore have all gone by without a card: read-only access rejects
  // the change before approval.
  EXPECT_EQ(cards.load(), 0);

  ASSERT_TRUE(state.store->set_connector_values("apps", {{"access", "Read and write", false}}));
  // A page's change to the library asks first; this fixture's person says no.
  const auto saved = page_call("apps_save", {{"id", *app}, {"html", "<p>red clock</p>"}});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.value, "The user denied this action.");
  EXPECT_EQ(cards.load(), 1);
  // The original HTML is still served, so the denied save left no new version behind.
  EXPECT_EQ(page_call("apps_get", {{"id", *app}}).value["html"], "<p>clock</p>");
}

}  // namespace
}  // namespace doskel::app
