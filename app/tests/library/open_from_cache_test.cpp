/*
 * Opens stored apps with `open_from_cache` and checks the answer, the events sent and the
 * conversation left behind. `saved` puts an app into the store and `person_windows` prepares what
 * task 1 shows, then `open` runs the command with or without a window number. No window, or a
 * number past those on screen, starts a fresh conversation with the app's own windows; 0 keeps the
 * person's windows, and the number of a window on screen fills just that one. A changed session
 * name is the sign of a fresh conversation.
 */
#include <gtest/gtest.h>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/session_commands.hpp"
#include "app/commands/library/library_open_commands.hpp"
#include "app/library/open_library_app.hpp"

namespace doskel::app::testing {
namespace {

class OpenFromCache : public TurnTaskFixture {
 protected:
  OpenFromCache() : dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
    register_library_open_commands(dispatcher);
  }

  // A library app made from two requests, saved with `windows` extra windows.
  std::int64_t saved(const std::string& title, std::size_t windows) {
    // The prompt holds two requests joined by an arrow. After an open only the first one, "a plant
    // log", is expected in the answer and in the conversation.
    auto id = state.store->insert_app("a plant log \u2192 with dates", title, "<p>" + title + "</p>", "local",
                                      "m1", "en");
    EXPECT_TRUE(id);
    // With zero windows nothing is stored for the layout at all.
    if (windows > 0) {
      // A layout of its own, apart from any task's screen. Windows are numbered from 1 and put in
      // ascending order, so each one lands just past the last.
      core::screen::TiledScreen layout;
      for (std::size_t n = 1; n <= windows; ++n)
        EXPECT_TRUE(core::screen::screen_put_window(layout, n, {"own " + std::to_string(n), "<i></i>", false},
                                                    std::nullopt, 4));
      EXPECT_TRUE(state.store->set_windows(*id, store::Windows{layout.windows, layout.columns, layout.tree}));
    }
    return *id;
  }

  // Puts `count` of the person's own windows beside whatever the task shows.
  void person_windows(std::size_t count) {
    // The lock lasts until the method returns; an `open` after it then finds the conversation
    // free. The method returns void because ASSERT needs that, and a failed ASSERT leaves only
    // this method, not the calling test.
    auto conversation = task_session(state, 1)->conversation_state.lock();
    for (std::size_t n = 1; n <= count; ++n)
      ASSERT_TRUE(core::screen::screen_put_window(conversation->screen, n, {"mine", "<b></b>", false},
                                                  std::nullopt, 4));
    // A recognisable earlier request, so a test can tell whether the conversation was replaced or
    // left as it was.
    conversation->requests = {"earlier"};
  }

  Answer open(std::int64_t id, std::optional<std::uint64_t> window = std::nullopt) {
    nlohmann::json args{{"token", state.session_token}, {"task", 1}, {"id", id}};
    // No window and window 0 are different requests, so the key is left out when none is given.
    if (window) args["window"] = *window;
    return call_and_wait(dispatcher, "open_from_cache", args);
  }

  Dispatcher dispatcher;
  // These are members so that they listen before a test runs its first command.
  Heard render{"agent://render"}, split{"agent://split"}, done{"agent://done"};
};

TEST_F(OpenFromCache, ShowsTheAppAsAFreshConversationWithItsOwnWindows) {
  const auto id = saved("Plant log", 2);
  person_windows(1);
  const std::string name_before = task_session(state, 1)->session_name();

  const Answer answer = open(id);

  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(answer.value, (nlohmann::json{{"title", "Plant log"}, {"prompt", "a plant log"}, {"path", ""}}));
  ASSERT_EQ(render.payloads().size(), 1u);
  // `keep` false goes with replacing the windows on screen: the person's one window gives way to
  // the two saved with the app.
  EXPECT_EQ(render.payloads()[0]["keep"], false);
  EXPECT_EQ(state.pages.page_html(render.payloads()[0]["id"]), "<p>Plant log</p>");
  // One split event for each saved window, in window order, so index 1 is "own 2".
  ASSERT_EQ(split.payloads().size(), 2u);
  EXPECT_EQ(split.payloads()[1]["title"], "own 2");
  ASSERT_EQ(done.payloads().size(), 1u);
  EXPECT_EQ(done.payloads()[0]["text"], "Opened from your library.");
  auto session = task_session(state, 1);
  EXPECT_NE(session->session_name(), name_before);
  auto conversation = session->conversation_state.lock();
  EXPECT_EQ(conversation->requests, std::vector<std::string>{"a plant log"});
  ASSERT_TRUE(conversation->current_app);
  EXPECT_EQ(conversation->current_app->id, id);
}

TEST_F(OpenFromCache, WindowZeroKeepsThePersonsWindowsAndWindowNFillsOne) {
  const auto id = saved("Plant log", 1);
  const auto other = saved("Clock", 0);
  person_windows(2);

  // The app has a saved window of its own, yet no split event follows: with window 0 the person's
  // two windows stay and the app's are not brought in.
  ASSERT_TRUE(open(id, 0).ok);
  EXPECT_EQ(render.payloads().at(0)["keep"], true);
  EXPECT_TRUE(split.payloads().empty());
  {
    // The inner block gives the conversation back before the next `open`, which needs it.
    auto conversation = task_session(state, 1)->conversation_state.lock();
    ASSERT_EQ(conversation->screen.windows.size(), 2u);
    EXPECT_TRUE(conversation->screen.windows[0].shell);
    EXPECT_EQ(conversation->current_app->id, id);
  }

  // Window 2 of two: the app goes there and the app in front stays.
  const std::string name = task_session(state, 1)->session_name();
  ASSERT_TRUE(open(other, 2).ok);
  ASSERT_EQ(split.payloads().size(), 1u);
  EXPECT_EQ(split.payloads()[0]["index"], 2);
  // `back` is used because the first open has already sent a done event.
  EXPECT_EQ(done.payloads().back()["text"], "Opened \u201cClock\u201d in window 2.");
  EXPECT_EQ(task_session(state, 1)->session_name(), name);
  EXPECT_EQ(task_session(state, 1)->conversation_state.lock()->current_app->id, id);
}

TEST_F(OpenFromCache, WindowPastTheOnesOnScreenStartsAfreshWithTheAppsOwnWindows) {
  const auto id = saved("Plant log", 2);
  person_windows(2);
  // Three separate listeners could not show the order between different events, so all of them
  // write into one list. The mutex covers events that arrive on another thread, and `name` is
  // captured by value because the loop variable changes.
  std::vector<std::string> order;
  std::mutex order_mutex;
  std::vector<EventHub::ListenerId> ids;
  for (const char* name : {"agent://render", "agent://split", "agent://done"})
    ids.push_back(event_hub().listen(name, [&, name](const json&) {
      std::lock_guard lock(order_mutex);
      order.push_back(name);
    }));
  const std::string name_before = task_session(state, 1)->session_name();

  // Two windows are on screen, so 3 names none of them, and the open behaves as if no window had
  // been given.
  const Answer answer = open(id, 3);
  // Done before the checks: the listeners refer to local variables, and a failed ASSERT would
  // leave the test with them still registered.
  for (auto listener : ids) event_hub().unlisten(listener);

  ASSERT_TRUE(answer.ok) << answer.value;
  EXPECT_EQ(order,
            (std::vector<std::string>{"agent://render", "agent://split", "agent://split", "agent://done"}));
  EXPECT_EQ(render.payloads().at(0)["keep"], false);
  EXPECT_EQ(done.payloads().at(0)["cached"], true);
  EXPECT_NE(task_session(state, 1)->session_name(), name_before);
  auto conversation = task_session(state, 1)->conversation_state.lock();
  EXPECT_EQ(conversation->requests, std::vector<std::string>{"a plant log"});
  EXPECT_EQ(conversation->screen.windows.at(1).title, "own 2");
}

TEST_F(OpenFromCache, RefusesWithoutChangingTheScreen) {
  const auto trashed = saved("Plant log", 0);
  const auto removed = saved("Timer", 0);
  person_windows(1);
  // Three ways for an app to be missing: moved to the trash here, deleted outright on the next
  // line, and an id beyond those handed out. All get the same text.
  ASSERT_TRUE(state.store->delete_current(trashed));
  ASSERT_TRUE(state.store->delete_app(removed));
  EXPECT_EQ(open(trashed).value, "That app is no longer in the library.");
  EXPECT_EQ(open(removed).value, "That app is no longer in the library.");
  EXPECT_EQ(open(removed + 1000).value, "That app is no longer in the library.");

  const auto live = saved("Clock", 0);
  // A turn handle is enough to make the task count as busy; no turn really runs.
  task_session(state, 1)->turn.set(TurnHandle{});
  const Answer busy = open(live);
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.value, "Still working on the previous request. Press Esc to stop it.");

  // Covers every refused open so far: nothing was drawn, and the earlier request is still there.
  EXPECT_TRUE(render.payloads().empty());
  EXPECT_EQ(task_session(state, 1)->conversation_state.lock()->requests, std::vector<std::string>{"earlier"});
  // The task is still busy at this point, so this answer also shows that the token is checked
  // before the turn.
  EXPECT_EQ(
      call_and_wait(dispatcher, "open_from_cache", {{"token", "wrong"}, {"task", 1}, {"id", live}}).value,
      "unauthorized");
}

}  // namespace
}  // namespace doskel::app::testing
