/*
 * Checks how a task's app on screen is looked up and who may put a page into the library. Most
 * tests call the gate's functions directly on the state; only `task_app` goes through the
 * dispatcher, so the command and `require_task_app` can be compared over the same conversation.
 * What was stored is read back with SQL rather than through the functions under test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/session_commands.hpp"
#include "app/library/library_gate.hpp"
#include "app/commands/library/library_open_commands.hpp"
#include "app/library/open_library_app.hpp"

namespace doskel::app::testing {
namespace {

constexpr const char* kBusy = "Still working on the previous request. Press Esc to stop it.";
constexpr const char* kGuest =
    "Your account cannot create new apps. Open one from /discover to use or change it.";

class LibraryGate : public TurnTaskFixture {
 protected:
  LibraryGate() : dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
    register_library_open_commands(dispatcher);
  }

  Answer task_app() {
    return call_and_wait(dispatcher, "task_app", {{"token", state.session_token}, {"task", 1}});
  }

  // provider and model as stored for the app.
  std::vector<Cell> stamp(std::int64_t id) {
    // The cells come as provider, model and prompt, in that order. `at(0)` throws when no app has
    // this id.
    return query("SELECT provider, model, prompt FROM apps WHERE id = " + std::to_string(id)).at(0);
  }

  Dispatcher dispatcher;
};

TEST_F(LibraryGate, TaskAppAndRequireTaskAppFollowTheScreenAndNeverWait) {
  EXPECT_EQ(require_task_app(state, 1).error(), "Open or build an app first.");
  EXPECT_TRUE(task_app().ok);
  EXPECT_TRUE(task_app().value.is_null());

  // The lock is a temporary that ends with this statement, so the two calls below find the
  // conversation free.
  task_session(state, 1)->conversation_state.lock()->current_app = CurrentApp{42, "Clock"};
  EXPECT_EQ(require_task_app(state, 1).value(), 42);
  EXPECT_EQ(task_app().value, 42);

  // A turn holds the conversation: both answer at once instead of waiting.
  auto held = task_session(state, 1)->conversation_state.lock();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(require_task_app(state, 1).error(), kBusy);
  const Answer busy = task_app();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(100));
  EXPECT_FALSE(busy.ok);
  EXPECT_EQ(busy.value, "busy");
}

TEST_F(LibraryGate, InsertStampsTheChosenModelAndStoresTheTitleForABlankRequest) {
  const auto stamped = library_insert_app(state, "a clock", "Clock", "<p>clock</p>");
  ASSERT_TRUE(stamped) << stamped.error().message;
  EXPECT_EQ(stamp(*stamped), (std::vector<Cell>{"local", "m1", "a clock"}));

  // Only the provider is cleared, yet the model is expected empty as well: without a provider no
  // model is stamped.
  Config unset = state.config.get();
  unset.provider.reset();
  state.config.set(unset);
  const auto plain = library_insert_app(state, "  \n ", "Timer", "<p>timer</p>");
  ASSERT_TRUE(plain);
  EXPECT_EQ(stamp(*plain), (std::vector<Cell>{"", "", "Timer"}));
}

TEST_F(LibraryGate, FindOrAddKeepsOnePageAndOnlyNewPagesNeedTheRight) {
  const auto first = library_find_or_add_html(state, "a clock", "Clock", "<p>clock</p>");
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->added);
  // The page itself decides the match: request and title differ here, and the first app's id still
  // comes back.
  const auto kept = library_find_or_add_html(state, "same page", "Clock again", "<p>clock</p>");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->id, first->id);
  EXPECT_FALSE(kept->added);

  sign_in(state, AccountRole::Guest);
  // A guest may be led to a page the library already has, because nothing is added.
  const auto again = library_find_or_add_html(state, "other", "Other", "<p>clock</p>");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_FALSE(again->added);

  EXPECT_EQ(library_find_or_add_html(state, "r", "New", "<p>new</p>").error(), kGuest);
  EXPECT_EQ(library_insert_app(state, "r", "New", "<p>new</p>").error(), kGuest);
  // Still one row, so neither refusal left a half-made app behind.
  EXPECT_EQ(query("SELECT count(*) FROM apps").at(0).at(0), "1");
}

}  // namespace
}  // namespace doskel::app::testing
