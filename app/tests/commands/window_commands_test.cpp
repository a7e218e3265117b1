#include <gtest/gtest.h>

#include <map>

#include "app/tests/support/command_fixture.hpp"
#include "app/commands/window_commands.hpp"
#include "app/state/events/events.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using core::screen::tree_text;
using nlohmann::json;

constexpr const char* kBusy = "Still working on this screen; try again in a moment.";

std::string text_of(const core::llm::ChatMessage& message) {
  std::string out;
  for (const auto& part : message.content)
    if (auto* text = std::get_if<core::llm::ContentPart::Text>(&part.value)) out += text->text;
  return out;
}

class WindowCommands : public testing::CommandFixture {
 protected:
  WindowCommands() {
    register_window_commands(dispatcher);
    for (const char* name : {"agent://split", "agent://render"})
      listeners.push_back(event_hub().listen(name, [this, name](const json& payload) {
        events.push_back({name, payload});
      }));
  }
  ~WindowCommands() override {
    for (auto id : listeners) event_hub().unlisten(id);
  }

  json ok(const std::string& name, json args) {
    args["token"] = state.session_token;
    if (!args.contains("task")) args["task"] = 1;
    auto answer = call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  std::string refused(const std::string& name, json args) {
    args["token"] = state.session_token;
    if (!args.contains("task")) args["task"] = 1;
    auto answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name;
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
  // Task 1 with windows 1 to `count` holding pages, and a conversation.
  void open_windows(std::size_t count, bool conversation = true) {
    auto held = task_session(state, 1)->conversation_state.lock();
    for (std::uint64_t n = 1; n <= count; ++n)
      ASSERT_TRUE(core::screen::screen_put_window(
          held->screen, n, {"App " + std::to_string(n), "<p>" + std::to_string(n) + "</p>", false},
          std::nullopt, 4));
    if (conversation)
      held->messages.push_back(
          core::llm::ChatMessage{{core::llm::ContentPart::text("hello")}, core::llm::Role::User});
  }
  ConversationState snapshot(std::uint64_t task = 1) {
    return *task_session(state, task)->conversation_state.lock();
  }
  std::string last_note(std::uint64_t task = 1) {
    auto c = snapshot(task);
    return c.messages.empty() ? "" : text_of(c.messages.back());
  }

  std::vector<EventHub::ListenerId> listeners;
  std::vector<std::pair<std::string, json>> events;
};

TEST_F(WindowCommands, EveryCommandIsBusyWhileTheScreenIsHeld) {
  open_windows(3);
  const std::string page = state.pages.register_page(1, "<p>app</p>");
  const auto before = snapshot();
  const std::pair<const char*, json> calls[] = {
      {"add_window", {{"place", {{"beside", 0}, {"side", "right"}}}}},
      {"cancel_split", json::object()},
      {"close_in_window", {{"index", 1}}},
      {"close_window", {{"index", 1}}},
      {"move_window", {{"window", 1}, {"place", json::array({2, "below"})}}},
      {"swap_windows", {{"a", 1}, {"b", 2}}},
      {"resize_split", {{"path", json::array()}, {"sizes", {1, 1, 1, 1}}}},
      {"take_app", {{"to", 1}, {"from", 2}, {"widget", page}, {"title", "T"}}},
      {"set_aside_app", {{"index", 1}, {"into", 3}}},
  };
  {
    auto turn = task_session(state, 1)->conversation_state.lock();
    for (const auto& [name, args] : calls) EXPECT_EQ(refused(name, args), kBusy) << name;
  }
  const auto after = snapshot();
  EXPECT_EQ(after.screen.windows, before.screen.windows);
  EXPECT_EQ(after.screen.tree, before.screen.tree);
  EXPECT_EQ(after.messages.size(), before.messages.size());
  EXPECT_TRUE(events.empty());
  // The task it was to be set aside into was not touched either.
  EXPECT_TRUE(snapshot(3).messages.empty());
}

TEST_F(WindowCommands, AddingAnEmptyWindow) {
  open_windows(1);
  task_session(state, 1)->conversation_state.lock()->saved_layout_name = "Desk";
  EXPECT_EQ(ok("add_window", {{"place", {{"beside", 1}, {"side", "below"}}}}), 2);
  EXPECT_EQ(refused("add_window", {{"place", {{"beside", 3}, {"side", "below"}}}}),
            "That window is no longer on screen.");
  const auto c = snapshot();
  EXPECT_TRUE(core::screen::is_placeholder_window(c.screen.windows[1]));
  EXPECT_FALSE(c.saved_layout_name);
  EXPECT_EQ(last_note(),
            "hello(I added an empty window 2 below window 1. 3 windows (0 is the app), tiled as right[50% 0, "
            "50% down[50% 1, 50% 2]].)");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second["index"], 2);
  EXPECT_EQ(events[0].second["title"], "Window 2");
  EXPECT_EQ(state.pages.page_html(events[0].second["id"].get<std::string>()), c.screen.windows[1].html);
  EXPECT_TRUE(
      refused("add_window", {{"place", {{"beside", 0}, {"side", "up"}}}}).find("unknown variant `up`") !=
      std::string::npos);
}

TEST_F(WindowCommands, ResizingASplit) {
  EXPECT_EQ(refused("resize_split", {{"path", json::array()}, {"sizes", {1}}}), "There is no split there.");
  open_windows(2);
  ok("resize_split", {{"path", json::array()}, {"sizes", {1, 1, 2}}});
  EXPECT_EQ(tree_text(snapshot().screen.tree), "right[25% 0, 25% 1, 50% 2]");
  EXPECT_EQ(refused("resize_split", {{"path", {0}}, {"sizes", {1, 1}}}), "There is no split there.");
  EXPECT_EQ(refused("resize_split", {{"path", json::array()}, {"sizes", {1, 1}}}),
            "That split has 3 parts; give one size for each.");
  EXPECT_EQ(refused("resize_split", {{"path", json::array()}, {"sizes", {1, 0, 1}}}),
            "Sizes must be positive numbers.");
  EXPECT_EQ(tree_text(snapshot().screen.tree), "right[25% 0, 25% 1, 50% 2]");
  // Resizing is not told to the assistant.
  EXPECT_EQ(last_note(), "hello");
}

TEST_F(WindowCommands, ClosingAndEmptyingWindows) {
  open_windows(3);
  EXPECT_EQ(refused("close_in_window", {{"index", 0}}), "That window is no longer on screen.");
  EXPECT_EQ(refused("close_window", {{"index", 0}}), "Window 0 is the app itself and cannot be closed.");

  ok("close_in_window", {{"index", 2}});
  auto c = snapshot();
  EXPECT_EQ(c.screen.windows.size(), 3u);
  EXPECT_EQ(c.screen.windows[1].title, "Window 2");
  EXPECT_EQ(last_note(),
            "hello(I closed \u201cApp 2\u201d in window 2; the window is empty now, where it was.)");

  // An empty window closes for good and the later ones move up.
  ok("close_in_window", {{"index", 2}});
  c = snapshot();
  ASSERT_EQ(c.screen.windows.size(), 2u);
  EXPECT_EQ(c.screen.windows[1].title, "App 3");
  EXPECT_EQ(events.back().second["close"], 2);

  ok("close_window", {{"index", 2}});
  EXPECT_EQ(snapshot().screen.windows.size(), 1u);
}

TEST_F(WindowCommands, MovingAndSwappingAreToldToTheAssistant) {
  open_windows(2);
  EXPECT_EQ(refused("move_window", {{"window", 2}, {"place", {{"beside", 2}, {"side", "left"}}}}),
            "A window cannot be placed next to itself.");
  ok("move_window", {{"window", 2}, {"place", json::array({0, "below"})}});
  EXPECT_EQ(last_note(),
            "hello(I moved window 2 below window 0. 3 windows (0 is the app), tiled as right[51% down[50% 0, "
            "50% 2], "
            "49% 1].)");
  ok("swap_windows", {{"a", 1}, {"b", 1}});
  EXPECT_EQ(tree_text(snapshot().screen.tree), "right[51% down[50% 0, 50% 2], 49% 1]");
  EXPECT_NE(last_note().find("(I swapped the places of windows 1 and 1."), std::string::npos);
  EXPECT_EQ(refused("swap_windows", {{"a", 1}, {"b", 5}}),
            "There is no window 5; the windows on screen are 0 to 2.");
  EXPECT_EQ(events.back().first, "agent://split");
}

TEST_F(WindowCommands, WithoutAConversationNothingIsNoted) {
  open_windows(2, false);
  ok("swap_windows", {{"a", 1}, {"b", 2}});
  ok("add_window", {{"place", {{"beside", 0}, {"side", "left"}}}});
  EXPECT_TRUE(snapshot().messages.empty());
  EXPECT_EQ(tree_text(snapshot().screen.tree), "right[17% 3, 17% 0, 33% 2, 33% 1]");
}

TEST_F(WindowCommands, TakingASetAsideApp) {
  const std::string page = state.pages.register_page(2, "<p>tides</p>");
  task_session(state, 2)->conversation_state.lock()->current_app = CurrentApp{42, "Tides"};
  EXPECT_EQ(refused("take_app", {{"to", 0}, {"from", 2}, {"widget", "gone"}, {"title", "Tides"}}),
            "That app is no longer available.");
  {
    auto busy = task_session(state, 2)->conversation_state.lock();
    EXPECT_EQ(refused("take_app", {{"to", 0}, {"from", 2}, {"widget", page}, {"title", "Tides"}}),
              "That task is still working; try again when it is done.");
  }
  EXPECT_EQ(refused("take_app", {{"to", 1}, {"from", 2}, {"widget", page}, {"title", "Tides"}}),
            "That window is no longer on screen.");

  ok("take_app", {{"to", 0}, {"from", 2}, {"widget", page}, {"title", "Tides"}});
  auto c = snapshot();
  ASSERT_EQ(c.messages.size(), 4u);
  EXPECT_EQ(text_of(c.messages[0]), "Open \u201cTides\u201d");
  auto* call = std::get_if<core::llm::ContentPart::ToolUse>(&c.messages[1].content.at(0).value);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->name, "render_ui");
  EXPECT_TRUE(call->id.starts_with("toolu_taken_brisel-"));
  EXPECT_EQ(call->input, (json{{"title", "Tides"}, {"html", "<p>tides</p>"}}));
  auto* result = std::get_if<core::llm::ContentPart::ToolResult>(&c.messages[2].content.at(0).value);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->content,
            "The interface is now on screen (moved here from a task the user had set aside).");
  EXPECT_EQ(text_of(c.messages[3]), "Showed the app.");
  EXPECT_EQ(c.requests, (std::vector<std::string>{"Open \u201cTides\u201d"}));
  ASSERT_TRUE(c.current_app);
  EXPECT_EQ(c.current_app->id, 42);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "agent://render");
  EXPECT_EQ(events.back().second["moved"], true);
  EXPECT_EQ(state.pages.page_html(events.back().second["id"].get<std::string>()), "<p>tides</p>");

  // With a conversation the note is written and the requests stay as they were.
  ok("take_app", {{"to", 0}, {"from", 2}, {"widget", page}, {"title", "Tides"}});
  c = snapshot();
  EXPECT_EQ(c.messages.size(), 5u);
  EXPECT_EQ(text_of(c.messages.back()),
            "(I put \u201cTides\u201d, from a task I had set aside, in window 0, in place of what was there, "
            "which is "
            "gone. The windows are tiled as before.)");
  EXPECT_EQ(c.requests.size(), 1u);
}

TEST_F(WindowCommands, SettingAnAppAside) {
  open_windows(2);
  EXPECT_EQ(refused("set_aside_app", {{"index", 1}, {"into", 1}}), kBusy);
  EXPECT_EQ(snapshot().screen.windows[0].title, "App 1");
  EXPECT_EQ(refused("set_aside_app", {{"index", 0}, {"into", 5}}), "That app is no longer available.");

  const std::string page = state.pages.register_page(1, "<p>main</p>");
  task_session(state, 1)->conversation_state.lock()->current_app = CurrentApp{7, "Main"};
  ok("set_aside_app", {{"index", 0}, {"into", 5}, {"widget", page}, {"title", "Main"}});
  auto c = snapshot();
  EXPECT_FALSE(c.current_app);
  EXPECT_EQ(c.screen.windows.size(), 2u);
  EXPECT_EQ(
      last_note(),
      "hello(I set \u201cMain\u201d aside from window 0; the window is empty now, where it was. The windows "
      "are tiled as before.)");
  auto into = snapshot(5);
  ASSERT_TRUE(into.current_app);
  EXPECT_EQ(into.current_app->id, 7);
  EXPECT_EQ(into.requests, (std::vector<std::string>{"Open \u201cMain\u201d"}));
  // Both windows 0 were shown anew: the app in the new task, "Window 0" here.
  std::map<std::uint64_t, std::string> rendered;
  for (const auto& [name, payload] : events)
    if (name == "agent://render") rendered[payload["task"]] = payload["title"];
  EXPECT_EQ(rendered, (std::map<std::uint64_t, std::string>{{1, "Window 0"}, {5, "Main"}}));

  // An empty window has nothing to set aside.
  ok("close_in_window", {{"index", 1}});
  EXPECT_EQ(refused("set_aside_app", {{"index", 1}, {"into", 6}}),
            "This window is empty: there is no app to set aside.");
}

}  // namespace
}  // namespace doskel::app
