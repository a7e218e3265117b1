#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "app/tests/support/command_harness.hpp"
#include "app/agent/chat_history.hpp"
#include "app/agent/approval/approval_decision.hpp"
#include "app/commands/register_commands.hpp"
#include "app/commands/turn_commands.hpp"
#include "app/agent/turn/user_message.hpp"
#include "app/state/events/events.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/app_state.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
using nlohmann::json;
using testing::Answer;
using testing::call_and_wait;

// Records what one event name carries while the test runs.
class Heard {
 public:
  explicit Heard(std::string name) {
    id_ = event_hub().listen(std::move(name), [this](const json& payload) {
      std::lock_guard lock(mutex_);
      payloads_.push_back(payload);
    });
  }
  ~Heard() { event_hub().unlisten(id_); }
  std::vector<json> payloads() const {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  EventHub::ListenerId id_;
  mutable std::mutex mutex_;
  std::vector<json> payloads_;
};

// A real local library and the real dispatcher. The turn behind
// send_message is a stand-in that runs until it is stopped, which is all
// the commands here can tell of a turn.
class TurnCommands : public ::testing::Test {
 protected:
  TurnCommands() {
    auto opened = store::SqliteStore::open((home.path() / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    state.session_token = "t0k";
    register_commands(dispatcher);
    register_send_message(dispatcher, [this](Runtime& rt, TurnRequest request) {
      TurnHandle handle;
      handle.stop = rt.spawn_cancellable([finished = handle.finished](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any never;
        std::unique_lock lock(mutex);
        never.wait(lock, stop, [] { return false; });
        finished->store(true);
      });
      std::lock_guard lock(mutex);
      requests.push_back(std::move(request));
      turns.push_back(handle.stop);
      return handle;
    });
    dispatcher.register_state(state);
  }
  ~TurnCommands() override {
    for (auto& turn : turns) turn.request_stop();
  }

  Answer call(const std::string& name, json args = json::object()) {
    args["token"] = "t0k";
    return call_and_wait(dispatcher, name, args);
  }
  // send_message with every key as the front end sends it.
  static json request(json changes = json::object()) {
    json args = {{"task", 1},
                 {"text", "a clock"},
                 {"widgetErrors", json::array()},
                 {"skipCache", false},
                 {"inWindow", false},
                 {"shell", false},
                 {"stats", false},
                 {"scholar", false},
                 {"office", false},
                 {"theme", "calm"},
                 {"language", "en"},
                 {"place", nullptr},
                 {"window", 0},
                 {"documents", json::array()},
                 {"images", json::array()},
                 {"sheets", json::array()},
                 {"likeApps", json::array()}};
    args.update(changes);
    return args;
  }
  std::vector<TurnRequest> started() {
    std::lock_guard lock(mutex);
    return requests;
  }
  void finish_turns() {
    std::vector<std::stop_source> running;
    {
      std::lock_guard lock(mutex);
      running = turns;
    }
    for (auto& turn : running) turn.request_stop();
    auto session = task_session(state, 1);
    while (task_is_busy(*session)) std::this_thread::yield();
  }

  doskel::testing::TempDir home;
  AppState state;
  std::unique_ptr<Runtime> runtime = testing::make_test_runtime();
  Dispatcher dispatcher{*runtime};
  std::mutex mutex;
  std::vector<TurnRequest> requests;
  std::vector<std::stop_source> turns;
};

json picture(std::string type = "image/png", std::size_t size = 8) {
  return {{"media_type", std::move(type)}, {"data", std::string(size, 'A')}};
}

TEST_F(TurnCommands, PicturesAreCheckedBeforeAnythingStarts) {
  struct Case {
    const char* what;
    json images;
    std::string error;  // empty: accepted
  };
  json eight = json::array(), nine = json::array();
  for (int i = 0; i < 8; ++i) eight.push_back(picture());
  nine = eight;
  // The ninth is valid; a bad first one shows the count is checked first.
  nine[0] = picture("image/svg+xml");
  nine.push_back(picture());
  const std::vector<Case> cases = {
      {"eight pictures", eight, ""},
      {"nine pictures", nine, "At most 8 pictures fit in one message."},
      {"svg", json::array({picture("image/svg+xml")}), "Pictures of type image/svg+xml are not supported."},
      {"upper case", json::array({picture("IMAGE/PNG")}), "Pictures of type IMAGE/PNG are not supported."},
      {"largest", json::array({picture("image/webp", 6'000'000)}), ""},
      {"empty", json::array({picture("image/png", 0)}), "A picture is empty or too large."},
      {"too large", json::array({picture("image/jpeg", 6'000'001)}), "A picture is empty or too large."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = started().size();
    const Answer answer = call("send_message", request({{"images", c.images}}));
    if (c.error.empty()) {
      EXPECT_TRUE(answer.ok) << answer.value;
      ASSERT_EQ(started().size(), before + 1);
      EXPECT_TRUE(started().back().skip_library);
      finish_turns();
    } else {
      EXPECT_EQ(answer.value, c.error);
      EXPECT_EQ(started().size(), before);
      EXPECT_FALSE(task_is_busy(*task_session(state, 1)));
    }
  }
}

TEST_F(TurnCommands, NotesDocumentsLikeAppsAndFlags) {
  const std::string whole(200'000, 'x');
  json documents = json::array(
      {{{"name", "say \"hi\""}, {"text", "  \n" + whole + "\t "}}, {{"name", "b"}, {"text", whole + "y"}}});
  ASSERT_TRUE(call("send_message", request({{"documents", documents},
                                            {"widgetErrors", {"one", "2: two"}},
                                            {"likeApps", {"  ", "a", "b", "c", "d", "e", "f"}},
                                            {"theme", std::string(4'001, 't')}}))
                  .ok);
  TurnRequest turn = started().back();
  EXPECT_EQ(turn.notes,
            "\n\n(The current interface reported these errors: one | 2: two)"
            "\n\n(The user attached these documents.)"
            "\n\n<document name=\"say 'hi'\">\n" +
                whole + "\n</document>\n\n<document name=\"b\">\n" + whole +
                "\n[… the rest of the document was left out]\n</document>");
  EXPECT_EQ(turn.like_apps, (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(turn.theme_brief.size(), 4'000u);
  EXPECT_EQ(turn.text, "a clock");
  EXPECT_EQ(turn.language, "en");
  EXPECT_TRUE(turn.skip_library);
  finish_turns();

  // Nothing attached and no flags: the library may answer. Only sheets: it may not.
  ASSERT_TRUE(call("send_message", request()).ok);
  EXPECT_FALSE(started().back().skip_library);
  EXPECT_EQ(started().back().notes, "");
  finish_turns();
  ASSERT_TRUE(call("send_message", request({{"sheets", {4}}})).ok);
  EXPECT_TRUE(started().back().skip_library);
  EXPECT_EQ(started().back().sheet_ids, (std::vector<std::int64_t>{4}));
  finish_turns();

  // Missing optional keys count as false, empty or 0; widgetErrors is required.
  ASSERT_TRUE(call("send_message", {{"task", 1}, {"text", "x"}, {"widgetErrors", json::array()}}).ok);
  EXPECT_FALSE(started().back().skip_library);
  EXPECT_EQ(started().back().window, 0u);
  finish_turns();
  EXPECT_EQ(
      call("send_message", {{"task", 1}, {"text", "x"}}).value,
      "invalid args `widgetErrors` for command `send_message`: command send_message missing required key "
      "widgetErrors");
}

TEST_F(TurnCommands, StatsRequestReadsTheReportAndIgnoresInterfaceErrors) {
  ASSERT_TRUE(call("send_message", request({{"stats", true},
                                            {"scholar", true},
                                            {"widgetErrors", {"broken"}},
                                            {"documents", {{{"name", "d"}, {"text", "t"}}}}}))
                  .ok);
  const TurnRequest turn = started().back();
  EXPECT_TRUE(
      turn.notes.starts_with("\n\n(This is the `/stats` report. Below is JSON computed from the Brisel "
                             "database:"));
  EXPECT_NE(turn.notes.find("Statistics:\n{\n  \""), std::string::npos);
  EXPECT_EQ(turn.notes.find("broken"), std::string::npos);
  EXPECT_TRUE(turn.notes.ends_with("<document name=\"d\">\nt\n</document>"));
  EXPECT_TRUE(turn.skip_library && turn.stats);
  EXPECT_FALSE(turn.scholar);
}

TEST_F(TurnCommands, OneTurnPerTaskEvenWhenRequestsRace) {
  std::vector<std::thread> senders;
  std::vector<Answer> answers(8);
  for (int i = 0; i < 8; ++i) senders.emplace_back([&, i] { answers[i] = call("send_message", request()); });
  for (auto& sender : senders) sender.join();
  int ok = 0;
  for (const auto& answer : answers) {
    if (answer.ok)
      ++ok;
    else
      EXPECT_EQ(answer.value, "Still working on the previous request. Press Esc to stop it.");
  }
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(started().size(), 1u);
  // Another task is not held up.
  EXPECT_TRUE(call("send_message", request({{"task", 2}})).ok);
}

TEST_F(TurnCommands, CancelEndsTheTurnAndTheTasksQuestionsOnly) {
  Heard clears("approval://clear"), cancelled("agent://cancelled");
  // An idle task still tells the view.
  EXPECT_EQ(call("cancel", {{"task", 5}}).value, nullptr);
  ASSERT_EQ(clears.payloads().size(), 1u);
  EXPECT_EQ(clears.payloads()[0], (json{{"ids", json::array()}}));
  EXPECT_EQ(cancelled.payloads(), (std::vector<json>{{{"task", 5}}}));

  ASSERT_TRUE(call("send_message", request()).ok);
  auto mine = state.approvals.pending.ask("a1", 1);
  auto theirs = state.approvals.pending.ask("a2", 2);
  auto choice = state.choices.ask("c1", 1);
  EXPECT_EQ(call("cancel", {{"task", 1}}).value, nullptr);
  EXPECT_FALSE(task_is_busy(*task_session(state, 1)));
  EXPECT_EQ(mine.wait(), std::nullopt);  // ends as a denial
  EXPECT_EQ(choice.wait(), std::nullopt);
  EXPECT_EQ(clears.payloads().back(), (json{{"ids", {"a1"}}}));
  EXPECT_EQ(cancelled.payloads().back(), (json{{"task", 1}}));
  // A late answer to the dropped card does nothing; the other task's card still waits.
  EXPECT_EQ(call("resolve_approval", {{"id", "a1"}, {"decision", "once"}}).value, nullptr);
  EXPECT_EQ(state.approvals.pending.task_of("a2"), 2u);
  // The next request starts at once.
  EXPECT_TRUE(call("send_message", request()).ok);
}

TEST_F(TurnCommands, CloseAndNewConversation) {
  const std::string closed_page = state.pages.register_page(77, "<p>77</p>");
  const std::string old_page = state.pages.register_page(1, "<p>1</p>");
  const std::string other_page = state.pages.register_page(12, "<p>12</p>");
  EXPECT_EQ(call("close_task", {{"task", 77}}).value, nullptr);
  EXPECT_EQ(state.tasks.find(77), nullptr);
  EXPECT_FALSE(state.pages.page_html(closed_page));
  EXPECT_TRUE(state.pages.page_html(old_page));

  auto session = task_session(state, 1);
  const std::string old_name = session->session_name();
  {
    auto conversation = session->conversation_state.lock();
    conversation->requests.push_back("a clock");
    note_attached_pictures(conversation->messages, "a clock", {});
    conversation->current_app = CurrentApp{3, "Clock"};
  }
  state.approvals.session_grants.set({{1, "shell"}, {12, "shell"}});
  ASSERT_TRUE(call("send_message", request()).ok);
  EXPECT_EQ(call("new_conversation", {{"task", 1}}).value, nullptr);
  {
    auto conversation = session->conversation_state.lock();
    EXPECT_TRUE(conversation->requests.empty() && conversation->messages.empty());
    EXPECT_FALSE(conversation->current_app);
  }
  EXPECT_NE(session->session_name(), old_name);
  EXPECT_TRUE(session->session_name().starts_with("brisel-"));
  EXPECT_FALSE(state.pages.page_html(old_page));
  EXPECT_TRUE(state.pages.page_html(other_page));
  EXPECT_FALSE(task_is_busy(*session));
  EXPECT_EQ(state.approvals.session_grants.get(),
            (std::set<std::pair<std::uint64_t, std::string>>{{12, "shell"}}));

  EXPECT_EQ(call("close_task", {{"task", 12}}).value, nullptr);
  EXPECT_TRUE(state.approvals.session_grants.get().empty());
  EXPECT_EQ(state.tasks.find(12), nullptr);
}

// A window whose page was loaded anew asks what its tasks showed while a
// turn runs; the turn holds its conversation for its whole run, and the
// answer does not wait for it.
TEST_F(TurnCommands, AWindowLoadedAnewIsToldItsTasksWithoutWaitingForATurn) {
  EXPECT_EQ(call("note_open_tasks", {{"tasks", {1, 4}}, {"front", 4}}).value, nullptr);
  ASSERT_TRUE(call("send_message", request({{"task", 4}, {"text", "a slow clock"}})).ok);
  auto session = task_session(state, 4);
  {
    auto held = session->conversation_state.lock();
    // Refused as busy: not a request the window shows.
    EXPECT_FALSE(call("send_message", request({{"task", 4}, {"text", "refused"}})).ok);
    const Answer shown = call("shown_tasks");
    ASSERT_TRUE(shown.ok) << shown.value;
    EXPECT_EQ(shown.value["tasks"], json({1, 4}));
    EXPECT_EQ(shown.value["front"], 4);
    ASSERT_EQ(shown.value["shown"].size(), 1u);
    EXPECT_EQ(shown.value["shown"][0]["task"], 4);
    const json turns = shown.value["shown"][0]["turns"];
    ASSERT_EQ(turns.size(), 1u);
    EXPECT_EQ(turns[0]["request"], "a slow clock");
    EXPECT_EQ(turns[0]["state"], "running");
  }
  // A new conversation shows nothing of the old one.
  EXPECT_EQ(call("new_conversation", {{"task", 4}}).value, nullptr);
  EXPECT_EQ(call("shown_tasks").value["shown"][0]["turns"], json::array());
}

TEST_F(TurnCommands, ResolveDeliversOnceToItsOwnKind) {
  struct Case {
    json decision;
    std::optional<ApprovalDecision> delivered;  // none: refused, stays pending
  };
  const std::vector<Case> cases = {
      {"once", ApprovalDecision::Once},
      {"session", ApprovalDecision::Session},
      {{{"deny", nullptr}}, ApprovalDecision::Deny},
      {"allow", std::nullopt},
      {{{"deny", true}}, std::nullopt},
      {json::object(), std::nullopt},
      {"Deny", std::nullopt},
      {7, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decision.dump());
    auto waiting = state.approvals.pending.ask("id", 1);
    const Answer answer = call("resolve_approval", {{"id", "id"}, {"decision", c.decision}});
    if (c.delivered) {
      EXPECT_EQ(answer.value, nullptr);
      EXPECT_EQ(waiting.wait(), c.delivered);
      // A second answer finds nothing.
      EXPECT_EQ(call("resolve_approval", {{"id", "id"}, {"decision", "once"}}).value, nullptr);
    } else {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(state.approvals.pending.task_of("id"), 1u);
      state.approvals.pending.drop_task(1);
    }
  }
  EXPECT_EQ(
      call("resolve_approval", {{"id", "id"}, {"decision", "allow"}}).value,
      "invalid args `decision` for command `resolve_approval`: unknown variant `allow`, expected one of "
      "`once`, `session`, `deny`");

  // An approval id given to another kind leaves the approval waiting.
  auto approval = state.approvals.pending.ask("x", 1);
  EXPECT_EQ(call("resolve_choice", {{"id", "x"}, {"appId", 4}}).value, nullptr);
  EXPECT_EQ(state.approvals.pending.task_of("x"), 1u);

  auto choice = state.choices.ask("c", 1);
  EXPECT_EQ(call("resolve_choice", {{"id", "c"}, {"appId", nullptr}}).value, nullptr);
  EXPECT_EQ(choice.wait(), json(nullptr));
  auto tools = state.tool_reviews.ask("t", 1);
  EXPECT_EQ(call("resolve_tool_review", {{"id", "t"}, {"on", json::array()}}).value, nullptr);
  EXPECT_EQ(tools.wait(), json::array());
  auto parts = state.part_reviews.ask("p", 1);
  EXPECT_EQ(call("resolve_part_review", {{"id", "p"}, {"on", {0, 2}}}).value, nullptr);
  EXPECT_EQ(parts.wait(), json({0, 2}));
}

TEST_F(TurnCommands, ChatHistory) {
  EXPECT_EQ(call("chat_load").value, json::array());
  state.store->meta_set("chat", R"({"question":"q"})");
  EXPECT_EQ(call("chat_load").value, json::array());
  state.store->meta_set("chat", R"([{"question":"q"}])");
  EXPECT_EQ(call("chat_load").value, json::array());

  ASSERT_TRUE(chat_history_save(state, {{"q", "a"}, {"other", "b"}, {"q", "a"}, {"last", "c"}}));
  EXPECT_EQ(call("chat_delete", {{"question", "q"}, {"answer", "a"}}).value, nullptr);
  EXPECT_EQ(call("chat_load").value, json::parse(R"([{"question":"q","answer":"a"},
    {"question":"other","answer":"b"},{"question":"last","answer":"c"}])"));
  EXPECT_EQ(call("chat_delete", {{"question", "q"}, {"answer", "nope"}}).value, nullptr);
  EXPECT_EQ(chat_history_load(state)->size(), 3u);
  EXPECT_EQ(call("chat_clear").value, nullptr);
  EXPECT_EQ(call("chat_load").value, json::array());
}

TEST_F(TurnCommands, WrongTokenChangesNothing) {
  ASSERT_TRUE(chat_history_save(state, {{"q", "a"}}));
  auto waiting = state.approvals.pending.ask("id", 1);
  state.approvals.session_grants.set({{1, "shell"}});
  const std::vector<std::pair<std::string, json>> calls = {
      {"send_message", request()},
      {"cancel", {{"task", 1}}},
      {"close_task", {{"task", 1}}},
      {"new_conversation", {{"task", 1}}},
      {"resolve_approval", {{"id", "id"}, {"decision", "once"}}},
      {"resolve_choice", {{"id", "id"}}},
      {"resolve_tool_review", {{"id", "id"}, {"on", json::array()}}},
      {"resolve_part_review", {{"id", "id"}, {"on", json::array()}}},
      {"chat_load", json::object()},
      {"chat_clear", json::object()},
      {"chat_delete", {{"question", "q"}, {"answer", "a"}}},
  };
  for (auto [name, args] : calls) {
    args["token"] = "wrong";
    EXPECT_EQ(call_and_wait(dispatcher, name, args).value, "unauthorized") << name;
  }
  EXPECT_TRUE(started().empty());
  EXPECT_EQ(state.approvals.pending.task_of("id"), 1u);
  EXPECT_EQ(state.approvals.session_grants.get().size(), 1u);
  EXPECT_EQ(chat_history_load(state)->size(), 1u);
}

TEST(NoteAttachedPictures, NotesPrecedeEachPictureAndTheTextComesLast) {
  using core::llm::ChatMessage;
  using core::llm::ContentPart;
  using core::llm::Role;
  std::vector<ChatMessage> conversation = {{{ContentPart::tool_result("u1", "done")}, Role::User}};
  note_attached_pictures(
      conversation, "",
      {Image{"image/png", "AAAA", " my \"cat\" ", " cat.png "}, Image{"image/gif", "BBBB", "", ""}});
  ASSERT_EQ(conversation.size(), 1u);
  EXPECT_EQ(conversation[0].content,
            (std::vector<ContentPart>{
                ContentPart::tool_result("u1", "done"),
                ContentPart::text(
                    "(The user attached the picture \"my 'cat'\", shown next; look at it here, it is not "
                    "a file on disk. It is also in the user's stored files as \"cat.png\": use "
                    "vfile_list and vfile_read if the file itself is needed, not the shared folders.)"),
                ContentPart::image("image/png", "AAAA"), ContentPart::image("image/gif", "BBBB"),
                ContentPart::text("")}));
  conversation.push_back({{ContentPart::text("answer")}, Role::Assistant});
  note_attached_pictures(conversation, "next", {});
  ASSERT_EQ(conversation.size(), 3u);
  EXPECT_EQ(conversation[2].content, std::vector<ContentPart>{ContentPart::text("next")});
}

}  // namespace
}  // namespace doskel::app
