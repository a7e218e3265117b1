#include "app/agent/turn/turn_tools.hpp"
#include "app/setup/app_state_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/tests/support/clarifier_double.hpp"
#include "app/tests/support/app_debug_recorder.hpp"
#include "app/tests/support/one_connector_registry.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/state/events/events.hpp"
#include "app/state/app_state.hpp"
#include "core/clarify/clarifier_questions.hpp"
#include "core/llm/http_client.hpp"
#include "core/prompts/block_catalogue.hpp"
#include "core/prompts/prompt_block.hpp"
#include "core/tools/turn_tool_grants.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using Names = std::vector<std::string>;
using nlohmann::json;

bool has(const Names& names, std::string_view name) { return std::ranges::find(names, name) != names.end(); }

// A turn's step over a real library file and an empty prompts folder, with
// the clarifier double when a test starts it.
class TurnToolsTest : public ::testing::Test {
 protected:
  TurnToolsTest() : state(make_app_state(make_session_token(), Config{})) {
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state->store = *opened;
    // A new library starts with the person's usual folders; these tests
    // decide themselves whether there is one.
    for (const auto& folder : state->store->folders()) EXPECT_TRUE(state->store->remove_folder(folder.name));
    input.task_id = 7;
    input.prompts_folder = home / "prompts";
    input.http = http.get();
    input.request = "  a budget planner ";
    input.language = "en";
    input.model = "m1";
  }
  ~TurnToolsTest() override {
    for (auto id : listeners) event_hub().unlisten(id);
  }

  void add_folder() { ASSERT_TRUE(state->store->add_folder("Docs", (home / "docs").string())); }

  // Every tool section ruled out by the clarifier.
  void clarifier_rules_out_all() {
    clarifier.emplace();
    json answers = json::object();
    for (const auto& section : core::prompts::tool_sections())
      answers[core::needs_question_id(section.id)] = doskel::testing::ClarifierDouble::noul(0.0);
    clarifier->answer(answers);
    state->server_clarifier.set(std::make_shared<core::Clarifier>(clarifier->endpoint(), "k", "kesto-small"));
  }

  // Answers each review as it is shown, through the resolve command's body.
  void on_review(std::string event, std::function<void(const json&)> answer) {
    listeners.push_back(
        event_hub().listen(std::move(event), [answer](const json& payload) { answer(payload); }));
  }

  TurnTools run() { return prepare_turn_tools(*state, input, earlier, turn, record, tool_use); }

  static Names names(const TurnTools& tools) { return core::spec_names(tools.offered); }

  doskel::testing::TempDir tmp;
  std::filesystem::path home = tmp.path();
  std::unique_ptr<AppState> state;
  std::shared_ptr<core::llm::HttpClient> http = core::llm::shared_http_client();
  std::optional<doskel::testing::ClarifierDouble> clarifier;
  std::vector<EventHub::ListenerId> listeners;
  TurnToolsInput input;
  Names earlier;
  TurnState turn;
  store::TurnRecord record;
  ToolUseStats tool_use;
};

TEST_F(TurnToolsTest, ManualTurnWithoutClarifierHoldsNothingBack) {
  for (const bool folder : {false, true}) {
    if (folder) add_folder();
    earlier.clear();
    const TurnTools tools = run();
    const Names offered = names(tools);
    EXPECT_FALSE(tools.ended);
    for (const char* never :
         {"export_pdf", "export_png", "run_command", "request_tools", "find_tools", "render_openui"})
      EXPECT_FALSE(has(offered, never)) << never << " folder " << folder;
    EXPECT_TRUE(has(offered, "render_ui"));
    EXPECT_EQ(has(offered, "folder_read"), folder);
    EXPECT_EQ(tools.folder_tools_dropped, !folder);
    EXPECT_EQ(tools.tool_aware, !folder);
    EXPECT_FALSE(core::can_grant(turn.tools));
    EXPECT_EQ(record.system_prompt, "compact");
    EXPECT_EQ(record.prompt_hash, tools.prompt.fingerprint);
    EXPECT_EQ(record.prompt_sections, tools.prompt.sections);
    EXPECT_EQ(record.tools_granted, Names{});
    EXPECT_EQ(record.tool_requests, std::vector<store::ojson>{});
    EXPECT_EQ(tool_use.offered, offered);
    EXPECT_FALSE(earlier.empty());
    EXPECT_FALSE(has(earlier, "render_ui"));
    EXPECT_EQ(tools.user_message, input.request);
  }
}

TEST_F(TurnToolsTest, ClarifierNarrowsButKeepsToolsOfferedEarlierAndOffersGrantTools) {
  add_folder();
  const Names before = names(run());
  // Two tools that a tool section lists: one offered in an earlier turn.
  Names sectioned;
  for (const auto& name : before)
    for (const auto& section : core::prompts::tool_sections())
      if (name != "render_ui" && core::prompts::tool_matches_patterns(section.tools, name) &&
          !has(sectioned, name))
        sectioned.push_back(name);
  ASSERT_GE(sectioned.size(), 2u);
  clarifier_rules_out_all();
  state->store->meta_set("model_tools_review", "1");
  json shown;
  on_review("agent://tools-review", [&](const json& payload) {
    shown = payload;
    resolve_tool_review_body(*state, payload["id"], payload["selected"].get<Names>());
  });
  struct Case {
    const char* off;
    Names grant_tools;
  };
  const Case cases[] = {
      {"[]", {"request_tools", "find_tools"}},
      {R"(["request_tools"])", {"find_tools"}},
      {R"(["find_tools","request_tools"])", {}},
  };
  for (const Case& c : cases) {
    state->store->meta_set("model_tools_off", c.off);
    earlier = {sectioned[0]};
    const TurnTools tools = run();
    const Names offered = names(tools);
    EXPECT_TRUE(has(offered, sectioned[0])) << c.off;
    EXPECT_FALSE(has(offered, sectioned[1])) << c.off;
    EXPECT_EQ(shown["said"][sectioned[0]]["note"], "kept") << c.off;
    EXPECT_TRUE(has(shown["unselected"].get<Names>(), sectioned[1])) << c.off;
    EXPECT_EQ(shown["task"], 7);
    EXPECT_EQ(Names(offered.end() - c.grant_tools.size(), offered.end()), c.grant_tools) << c.off;
    EXPECT_EQ(core::can_grant(turn.tools), !c.grant_tools.empty()) << c.off;
    if (!c.grant_tools.empty()) {
      EXPECT_TRUE(has(core::spec_names(turn.tools.held_back_specs), sectioned[1]));
    }
  }
}

TEST_F(TurnToolsTest, RouteToolsFollowTheRouteAndUsageReportsStayAside) {
  clarifier_rules_out_all();
  state->store->meta_set("model_tools_review", "1");
  bool reviewed = false;
  on_review("agent://tools-review", [&](const json& payload) {
    reviewed = true;
    resolve_tool_review_body(*state, payload["id"], payload["selected"].get<Names>());
  });

  input.openui_kept = true;
  Names offered = names(run());
  EXPECT_TRUE(has(offered, "render_openui"));
  EXPECT_FALSE(has(offered, "render_ui"));
  EXPECT_TRUE(reviewed);
  const std::size_t asked = clarifier->requests().size();

  reviewed = false;
  input.stats = true;
  input.scholar_kept = true;
  earlier = {"folder_read"};
  const TurnTools tools = run();
  offered = names(tools);
  EXPECT_FALSE(tools.ended);
  EXPECT_FALSE(has(offered, "render_openui"));
  EXPECT_FALSE(has(offered, "set_citations"));
  EXPECT_FALSE(has(offered, "request_tools"));
  EXPECT_FALSE(reviewed);
  EXPECT_EQ(clarifier->requests().size(), asked);
  EXPECT_EQ(earlier, Names{"folder_read"});
}

TEST_F(TurnToolsTest, ReferencePagesKeepTheirConnectorsTools) {
  testing::OneConnectorRegistry registry{"sqlite",
                                         "SQLite",
                                         {{json::object(), "sqlite_query", "Query", "Run a query."},
                                          {json::object(), "sqlite_schema", "Schema", "Read the tables."}},
                                         "Query local databases."};
  input.connectors = &registry;
  clarifier_rules_out_all();
  input.reference_apps = true;
  input.reference_pages = {R"(<script>doskel.connector("sqlite").call("sqlite_query")</script>)",
                           "<script>doskel.connector('sqlite')</script>"};
  Names offered = names(run());
  EXPECT_TRUE(has(offered, "sqlite_query"));
  EXPECT_TRUE(has(offered, "sqlite_schema"));
  EXPECT_TRUE(has(offered, "read_reference_app"));

  // A later request of the conversation names no app, yet the tool stays.
  input.reference_pages.clear();
  offered = names(run());
  EXPECT_TRUE(has(offered, "read_reference_app"));
}

TEST_F(TurnToolsTest, ToolReviewAnswerDecidesTheToolsAndCancelEndsQuietly) {
  add_folder();
  input.automatic = true;
  state->store->meta_set("model_tools_review", "1");
  Names answer;
  json shown;
  on_review("agent://tools-review", [&](const json& payload) {
    shown = payload;
    resolve_tool_review_body(*state, payload["id"], answer);
  });
  answer = {"render_ui", "render_openui", "folder_read"};
  TurnTools tools = run();
  EXPECT_TRUE(has(names(tools), "render_openui"));
  EXPECT_FALSE(has(names(tools), "render_ui"));
  EXPECT_TRUE(has(names(tools), "folder_read"));
  EXPECT_FALSE(has(names(tools), "folder_write"));
  EXPECT_TRUE(has(names(tools), "request_tools"));
  EXPECT_TRUE(shown.contains("said") && shown["said"].is_object());

  listeners.push_back(event_hub().listen("agent://tools-review",
                                         [&](const json&) { drop_pending_answers(*state, input.task_id); }));
  event_hub().unlisten(listeners.front());
  record = {};
  tools = run();
  EXPECT_TRUE(tools.ended);
  EXPECT_FALSE(record.system_prompt);
}

TEST_F(TurnToolsTest, PartReviewLeavesOutAHeadingWithItsChildren) {
  input.automatic = true;
  state->store->meta_set("prompt_parts_review", "1");
  json shown;
  Names dropped;
  on_review("agent://parts-review", [&](const json& payload) {
    shown = payload;
    // Every part but the first heading that has deeper headings under it;
    // its children are named in the answer and must go all the same.
    const json& parts = payload["parts"];
    std::vector<std::uint64_t> keep;
    std::optional<int> parent_level;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const int level = parts[i]["level"];
      if (parent_level && level <= *parent_level) parent_level.reset();
      if (parent_level) dropped.push_back(parts[i]["title"]);
      const bool has_child = i + 1 < parts.size() && parts[i + 1]["level"].get<int>() > level;
      if (dropped.empty() && has_child) {
        parent_level = level;
        dropped.push_back(parts[i]["title"]);
        continue;
      }
      keep.push_back(parts[i]["index"]);
    }
    resolve_part_review_body(*state, payload["id"], keep);
  });
  const TurnTools tools = run();
  ASSERT_FALSE(tools.ended);
  ASSERT_GE(dropped.size(), 2u) << shown.dump();
  EXPECT_EQ(shown["task"], 7);
  for (const auto& title : dropped) EXPECT_FALSE(has(record.prompt_sections, title)) << title;
  EXPECT_FALSE(record.prompt_sections.empty());
}

TEST_F(TurnToolsTest, TheDebugFeedTheUserMessageAndTheInviteTools) {
  testing::app_debug_recorder().clear();
  state->store->meta_set("model_tools_review", "1");
  on_review("agent://tools-review", [&](const json& payload) {
    resolve_tool_review_body(*state, payload["id"], payload["selected"].get<Names>());
  });
  input.context = "\n\n[the sheet]";
  input.references = "\n\n<reference_app id=\"3\">";
  input.window_note = "window 2 is targeted";
  struct Case {
    std::optional<AccountRole> role;
    bool invites;
  };
  for (const Case c : {Case{AccountRole::Administrator, true}, Case{AccountRole::PowerUser, false},
                       Case{std::nullopt, false}}) {
    testing::sign_in(*state, c.role);
    const TurnTools tools = run();
    EXPECT_EQ(has(names(tools), "invites_create"), c.invites);
    EXPECT_EQ(has(names(tools), "invites_revoke_code"), c.invites);
    EXPECT_EQ(tools.user_message,
              "  a budget planner \n\n[the sheet]\n\n<reference_app id=\"3\">\n\n(window 2 is targeted)");
  }
  json last;
  std::vector<std::string> kinds;
  for (const auto& event : debug_recorder()->backlog()) {
    kinds.push_back(event["kind"]);
    if (event["kind"] == "system_prompt") last = event["data"];
  }
  for (const char* kind : {"tools_review", "user", "system_prompt"}) EXPECT_TRUE(has(kinds, kind)) << kind;
  EXPECT_EQ(last["id"], "compact");
  EXPECT_EQ(last["hash"], *record.prompt_hash);
  EXPECT_EQ(last["tools"], tool_use.offered);
  EXPECT_EQ(last["tools_off"], json::array({"run_command"}));
  EXPECT_EQ(last["auto"], false);
}

}  // namespace
}  // namespace doskel::app
