/*
 * Exercises the two ways a saved app returns to the screen: reopen_saved_app makes it the current
 * app, and open_saved_app_in_window puts it in a numbered window. The fixture stores an app, the
 * test locks the conversation of task 1 and passes it in, and the results are read from three
 * places: the events sent, the conversation and the database rows. What is already on the screen
 * decides whether the app's own windows come back. Linking a request to the app depends on
 * last_request_id being set beforehand.
 */
#include "app/agent/turn/saved_apps/saved_app_screen.hpp"

#include <gtest/gtest.h>

#include "app/state/app_state.hpp"
#include "turn_task_fixture.hpp"

namespace doskel::app::testing {
namespace {

using core::llm::ContentPart;

class SavedAppScreen : public TurnTaskFixture {
 protected:
  // Stores an app and returns the matching record. The extra windows go only into the returned
  // layout, not into the store, so a test that wants them on screen has to pass this record on.
  SavedApp saved(std::string title, std::size_t windows) {
    auto id = state.store->insert_app("a timer", title, "<p>" + title + "</p>", "local", "m1", "en");
    EXPECT_TRUE(id);
    SavedApp app{*id, title, "<p>" + title + "</p>", {}};
    // Windows are added in rising order from 1, since a number past the next free one is refused.
    for (std::size_t n = 1; n <= windows; ++n)
      EXPECT_TRUE(core::screen::screen_put_window(app.layout, n, {"w" + std::to_string(n), "<i></i>", false},
                                                  std::nullopt, 4));
    return app;
  }
  // Gives the app id and the from_cache flag of a logged prompt joined by a slash, such as "12/1"
  // for app 12 reopened from the library. An unknown prompt and a prompt without an app both give
  // nullopt.
  std::optional<std::string> linked_app(std::int64_t prompt) {
    auto rows = query("SELECT app_id, from_cache FROM prompts WHERE id = " + std::to_string(prompt));
    if (rows.empty() || !rows[0][0]) return std::nullopt;
    return *rows[0][0] + "/" + rows[0][1].value_or("");
  }
  std::string use_count(std::int64_t app) {
    return query("SELECT use_count FROM apps WHERE id = " + std::to_string(app))[0][0].value_or("");
  }
  // Members of the fixture, so they listen before the test body sends anything.
  Heard render{"agent://render"}, split{"agent://split"}, done{"agent://done"};
};

TEST_F(SavedAppScreen, ReopeningKeepsTheWindowsOnScreenAndLinksTheTurnsRequest) {
  const SavedApp app = saved("Kitchen \"timer\"", 1);
  auto session = task_session(state, 1);
  // The lock is held through the call and the checks; reopen_saved_app works on the conversation
  // it is handed.
  auto conversation = session->conversation_state.lock();
  for (std::uint64_t n = 1; n <= 2; ++n)
    ASSERT_TRUE(core::screen::screen_put_window(conversation->screen, n, {"mine", "<b></b>", false},
                                                std::nullopt, 4));
  const auto prompt = state.store->log_prompt("a timer for eggs");
  ASSERT_TRUE(prompt);
  // The link goes to this request. The next test logs a prompt but leaves this field alone, and
  // there the prompt stays without an app.
  conversation->last_request_id = *prompt;
  const std::string uses_before = use_count(app.id);

  reopen_saved_app(state, 1, *conversation, app, "a timer for eggs", std::string(kOpenedFromLibrary));

  ASSERT_EQ(render.payloads().size(), 1u);
  EXPECT_EQ(render.payloads()[0]["keep"], true);
  EXPECT_EQ(render.payloads()[0]["cached"], true);
  EXPECT_EQ(render.payloads()[0]["title"], app.title);
  EXPECT_EQ(state.pages.page_html(render.payloads()[0]["id"]), app.html);
  // The app was saved with one window, yet the two on screen win: no split event is sent and the
  // count stays at two.
  EXPECT_TRUE(split.payloads().empty());
  EXPECT_EQ(conversation->screen.windows.size(), 2u);
  EXPECT_EQ(conversation->current_app->id, app.id);
  EXPECT_EQ(linked_app(*prompt), std::to_string(app.id) + "/1");
  // Compared with the count read before the call, so the test does not depend on what a newly
  // inserted app starts with.
  EXPECT_EQ(std::stoi(use_count(app.id)), std::stoi(uses_before) + 1);
  ASSERT_EQ(done.payloads().size(), 1u);
  EXPECT_EQ(done.payloads()[0]["text"], kOpenedFromLibrary);
  // The model's next turn sees both windows that stayed.
  ASSERT_EQ(conversation->messages.size(), 4u);
  // One part for the app and one for each of the two windows that stayed make three.
  EXPECT_EQ(conversation->messages[1].content.size(), 3u);
  EXPECT_EQ(conversation->messages[0].content[0].as<ContentPart::Text>()->text, "a timer for eggs");
}

TEST_F(SavedAppScreen, ReopeningOnAnEmptyScreenBringsBackTheAppsOwnWindowsWithoutLinking) {
  const SavedApp app = saved("Notes", 2);
  const auto prompt = state.store->log_prompt("earlier");
  auto session = task_session(state, 1);
  auto conversation = session->conversation_state.lock();

  reopen_saved_app(state, 1, *conversation, app, "Notes", "Opened.");

  // With no window on screen there is nothing to keep, so the app's two windows are announced in
  // order of their index.
  EXPECT_EQ(render.payloads().at(0)["keep"], false);
  ASSERT_EQ(split.payloads().size(), 2u);
  EXPECT_EQ(split.payloads()[0]["index"], 1);
  EXPECT_EQ(split.payloads()[1]["index"], 2);
  EXPECT_EQ(split.payloads()[1]["title"], "w2");
  EXPECT_EQ(conversation->screen.windows.size(), 2u);
  EXPECT_EQ(linked_app(*prompt), std::nullopt);
}

TEST_F(SavedAppScreen, AWindowRecordsTheTitleUnchangedAndAnnouncesItWithCurlyQuotes) {
  const SavedApp app = saved("The \"best\" list", 0);
  auto session = task_session(state, 1);
  auto conversation = session->conversation_state.lock();
  // Set so that the reset can be seen: opening an app in a window drops the name of the saved
  // layout.
  conversation->saved_layout_name = "desk";

  ASSERT_TRUE(open_saved_app_in_window(state, 1, *conversation, app, 1, "show my list", false));

  EXPECT_FALSE(conversation->saved_layout_name);
  // An app opened in a window does not become the current app, unlike one that is reopened.
  EXPECT_FALSE(conversation->current_app);
  ASSERT_EQ(split.payloads().size(), 1u);
  ASSERT_EQ(conversation->messages.size(), 4u);
  const auto* use = conversation->messages[1].content[0].as<ContentPart::ToolUse>();
  ASSERT_TRUE(use);
  // The records look like a split_ui call made by the model. The id joins the app id and the
  // window number: app 3 in window 1 gives "toolu_library_window_3_1".
  EXPECT_EQ(use->id, "toolu_library_window_" + std::to_string(app.id) + "_1");
  EXPECT_EQ(use->name, "split_ui");
  EXPECT_EQ(use->input["window"], 1);
  // The conversation keeps straight quotes around the title, while the done event below puts curly
  // ones there. The quotes inside the title stay as they are in both.
  EXPECT_EQ(conversation->messages[3].content[0].as<ContentPart::Text>()->text,
            "Opened \"The \"best\" list\" in window 1.");
  EXPECT_EQ(done.payloads().at(0)["text"], "Opened \u201cThe \"best\" list\u201d in window 1.");
  EXPECT_EQ(done.payloads().at(0)["rendered"], true);
}

TEST_F(SavedAppScreen, WithoutRecordsTheWindowIsFilledButTheConversationGainsNothing) {
  const SavedApp app = saved("Clock", 0);
  auto session = task_session(state, 1);
  auto conversation = session->conversation_state.lock();

  // The last argument is what leaves the conversation without messages; the window, its title and
  // the done event come as usual.
  ASSERT_TRUE(open_saved_app_in_window(state, 1, *conversation, app, 1, "x", true));
  EXPECT_TRUE(conversation->messages.empty());
  EXPECT_EQ(conversation->screen.windows.at(0).title, "Clock");
  EXPECT_EQ(done.payloads().size(), 1u);

  // A window number past the next one fails and records nothing.
  auto far = open_saved_app_in_window(state, 1, *conversation, app, 5, "x", false);
  // One window is open, so 2 would be the next number and 5 is refused. The done count stays at 1,
  // left from the first call.
  ASSERT_FALSE(far);
  EXPECT_FALSE(far.error().message.empty());
  EXPECT_TRUE(conversation->messages.empty());
  EXPECT_EQ(done.payloads().size(), 1u);
}

}  // namespace
}  // namespace doskel::app::testing
