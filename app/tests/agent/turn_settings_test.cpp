/*
 * Checks the small pieces a turn relies on before and around the model call: stored switches, the
 * default prompt choice, the request history, activity events and list helpers. The fixture opens
 * a real SQLite library in a temporary folder, so settings and requests go through the store. The
 * last two tests need no library and use the event hub or plain vectors directly.
 */
#include "app/agent/turn/turn_settings.hpp"

#include <gtest/gtest.h>

#include "app/agent/turn/turn_lists.hpp"
#include "app/agent/turn/turn_requests.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/events/events.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

class TurnSettings : public ::testing::Test {
 protected:
  TurnSettings() {
    auto opened = store::SqliteStore::open((home.path() / "library.sqlite").string());
    EXPECT_TRUE(opened);
    store = *opened;
  }
  // Members are destroyed in reverse order, so the fixture's hold on the store ends before the
  // folder containing its file does. Keep home declared first; the constructor also needs its path
  // to open the library.
  doskel::testing::TempDir home;
  std::shared_ptr<store::Store> store;
};

TEST_F(TurnSettings, ReadersCompareTheStoredTexts) {
  // With nothing stored yet, each of the three switches reads as off.
  EXPECT_FALSE(read_prompt_mode(*store));
  EXPECT_FALSE(read_model_tools_review(*store));
  EXPECT_FALSE(read_prompt_parts_review(*store));
  struct Case {
    const char* key;
    const char* value;
    bool on;
  };
  // The rules differ by key. The prompt mode ignores surrounding white space but not case, so "
  // auto\n" is on and "Auto" is off. The two review switches need exactly "1", so a single blank
  // on either side turns them off.
  for (const auto& [key, value, on] : std::initializer_list<Case>{
           {"prompt_mode", " auto\n", true},
           {"prompt_mode", "Auto", false},
           {"prompt_mode", "manual", false},
           {"model_tools_review", "1", true},
           {"model_tools_review", "true", false},
           {"model_tools_review", "1 ", false},
           {"prompt_parts_review", "1", true},
           {"prompt_parts_review", " 1", false},
       }) {
    store->meta_set(key, value);
    const std::string_view which(key);
    // The key picks the matching reader, so each row tests the value it has just written and not
    // what an earlier row left under another key.
    const bool read = which == "prompt_mode"          ? read_prompt_mode(*store)
                      : which == "model_tools_review" ? read_model_tools_review(*store)
                                                      : read_prompt_parts_review(*store);
    EXPECT_EQ(read, on) << key << " = \"" << value << "\"";
  }
}

TEST_F(TurnSettings, DefaultPromptQuestionsFollowTheFolder) {
  const auto folder = home.path() / "prompts";
  EXPECT_FALSE(default_prompt_is_scholar(folder));  // "compact" until one is chosen
  EXPECT_FALSE(default_prompt_is_openui(folder));
  ASSERT_TRUE(core::prompts::set_default_prompt(folder, "scholar"));
  EXPECT_TRUE(default_prompt_is_scholar(folder));
  EXPECT_FALSE(default_prompt_is_openui(folder));
  ASSERT_TRUE(core::prompts::set_default_prompt(folder, "openui"));
  EXPECT_TRUE(default_prompt_is_openui(folder));
}

TEST_F(TurnSettings, RequestsOfAConversationHangUnderTheFirst) {
  RequestHistory history;
  std::optional<std::int64_t> prompt_id;

  // None of these three gets a prompt id: a slash command after leading blanks, plain words sent
  // with the last argument true, and a backslash command. The thread root stays empty, so none of
  // them can become the head of a conversation.
  log_turn_request(*store, history, prompt_id, "  /stats", false);
  EXPECT_FALSE(prompt_id);
  log_turn_request(*store, history, prompt_id, "how much did I spend", true);
  EXPECT_FALSE(prompt_id);
  log_turn_request(*store, history, prompt_id, "\\help", false);
  EXPECT_FALSE(prompt_id);
  EXPECT_FALSE(history.thread_root);

  log_turn_request(*store, history, prompt_id, "a budget planner", false);
  ASSERT_TRUE(prompt_id);
  const auto first = *prompt_id;
  EXPECT_EQ(history.thread_root, first);
  EXPECT_EQ(history.last_request_id, first);

  // A follow-up gets an id of its own, while the root stays at the first real request.
  log_turn_request(*store, history, prompt_id, "add a savings goal", false);
  ASSERT_TRUE(prompt_id);
  EXPECT_NE(*prompt_id, first);
  EXPECT_EQ(history.thread_root, first);

  // A command also clears the ids left by the request before it, so nothing later is tied to the
  // wrong prompt.
  log_turn_request(*store, history, prompt_id, "/theme", false);
  EXPECT_FALSE(prompt_id);
  EXPECT_FALSE(history.last_request_id);

  // The history keeps all six texts untrimmed, commands included, although just two of them were
  // stored as prompts.
  EXPECT_EQ(history.texts, (std::vector<std::string>{"  /stats", "how much did I spend", "\\help",
                                                     "a budget planner", "add a savings goal", "/theme"}));
  const auto threads = store->prompt_threads(10);
  ASSERT_TRUE(threads);
  ASSERT_EQ(threads->size(), 1u);
  EXPECT_EQ(threads->front().text, "a budget planner");
  EXPECT_EQ(threads->front().follow_ups, std::vector<std::string>{"add a savings goal"});
}

TEST(TurnActivity, SendsTheLabelForTheTask) {
  std::vector<nlohmann::json> heard;
  const auto id = event_hub().listen("agent://activity",
                                     [&](const nlohmann::json& payload) { heard.push_back(payload); });
  ASSERT_TRUE(emit_activity(7, "Thinking…"));
  event_hub().unlisten(id);
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0], (nlohmann::json{{"label", "Thinking…"}, {"task", 7}}));
}

TEST(TurnLists, NamesPositionsAndPicks) {
  std::vector<std::string> names{"render_ui", "read_file"};
  const std::vector<std::string> added{"write_file", "render_ui", "write_file", "list_dir"};
  // render_ui is already present and write_file comes twice in the additions, so two names are
  // appended, in the order they are first met.
  add_names_once(names, added);
  EXPECT_EQ(names, (std::vector<std::string>{"render_ui", "read_file", "write_file", "list_dir"}));

  // The result has as many positions as the smaller argument: 3 of 6 gives 0 to 2, and 10 with a
  // limit of 6 gives 0 to 5.
  EXPECT_EQ(first_positions(3, 6), (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(first_positions(10, 6), (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(first_positions(0, 6).empty());

  const std::vector<std::int64_t> ids{11, 22, 33, 44};
  // Picks follow the order of the positions, not of the source list, so {2, 0} yields 33 before
  // 11.
  const std::vector<std::size_t> positions{2, 0};
  EXPECT_EQ(app_ids_at(ids, positions), (std::vector<std::int64_t>{33, 11}));
  std::vector<store::Ranked> ranked(3);
  // Each score equals its index, which lets the score identify the entry that was picked.
  for (std::size_t i = 0; i < ranked.size(); ++i) ranked[i].score = static_cast<float>(i);
  const auto picked = ranked_apps_at(ranked, positions);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].score, 2.0f);
  EXPECT_EQ(picked[1].score, 0.0f);
}

}  // namespace
}  // namespace doskel::app
