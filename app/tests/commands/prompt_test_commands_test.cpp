// test_prompts over a real library file, the real runtime and event hub,
// with the provider double and the clarifier double on 127.0.0.1.
#include "app/commands/prompt_test_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>

#include "app/tests/agent/anthropic_stream.hpp"
#include "app/tests/support/app_debug_recorder.hpp"
#include "app/tests/support/command_harness.hpp"
#include "app/tests/support/provider_double_setup.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/agent/turn/turn_control.hpp"
#include "app/commands/register_commands.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/state/events/events.hpp"
#include "app/state/app_state.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "core/tests/support/clarifier_double.hpp"
#include "core/tests/support/provider_double.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using doskel::testing::ProviderDouble;
using nlohmann::json;
using testing::call_and_wait;
using testing::sse;

// The task's closing events in the order they were sent.
class RunEvents {
 public:
  // Build this before the command is sent, because an event that fires earlier is not recorded.
  // The payload does not carry the event's name, so each closure keeps its own copy in n.
  RunEvents() {
    for (const char* name : {"agent://render", "agent://done", "agent://error"})
      ids_.push_back(event_hub().listen(name, [this, n = std::string(name)](const json& payload) {
        // Events can arrive from a thread other than the test's, so both sides take this lock
        // around seen_.
        std::lock_guard lock(mutex_);
        seen_.emplace_back(n, payload);
        changed_.notify_all();
      }));
  }
  ~RunEvents() {
    // The closures hold this, so they have to leave the shared hub before the members they write
    // to are destroyed.
    for (auto id : ids_) event_hub().unlisten(id);
  }
  // Waits for the run's last event: "agent://done" or "agent://error".
  std::vector<std::pair<std::string, json>> until_end() {
    std::unique_lock lock(mutex_);
    // The predicate looks at the whole list, so an end that arrived before the wait began still
    // counts. Render events alone never end the wait.
    const bool ended = changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::any_of(seen_.begin(), seen_.end(),
                         [](const auto& e) { return e.first != "agent://render"; });
    });
    // A run that does not end within 20 seconds is recorded as a failure here, and the events
    // gathered so far are still returned.
    EXPECT_TRUE(ended);
    return seen_;
  }
  // Returns at once without waiting, for tests that need to show that nothing was sent.
  std::vector<std::pair<std::string, json>> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::vector<EventHub::ListenerId> ids_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> seen_;
};

// A reply that calls render_ui and then another tool.
ProviderDouble::Answer app_then_tool_reply(const json& app_input, const std::string& other,
                                           const json& input) {
  // Each tool call becomes three events, start, delta and stop, that share one index: render_ui
  // gets 0 and the id toolu_0, the other tool gets 1 and toolu_1. The closing gives the stop
  // reason "tool_use".
  auto pieces = testing::stream_opening();
  int index = 0;
  for (const auto& [name, args] : {std::pair{std::string("render_ui"), app_input}, std::pair{other, input}}) {
    pieces.push_back(sse({{"type", "content_block_start"},
                          {"index", index},
                          {"content_block",
                           {{"type", "tool_use"},
                            {"id", "toolu_" + std::to_string(index)},
                            {"name", name},
                            {"input", json::object()}}}}));
    // The start event carries an empty input. The real arguments follow here as JSON text inside a
    // string, whole in a single delta.
    pieces.push_back(sse({{"type", "content_block_delta"},
                          {"index", index},
                          {"delta", {{"type", "input_json_delta"}, {"partial_json", args.dump()}}}}));
    pieces.push_back(sse({{"type", "content_block_stop"}, {"index", index}}));
    ++index;
  }
  return ProviderDouble::stream(testing::stream_closing(std::move(pieces), "tool_use"));
}

// Keeps the order of the request, so a test can compare the list with the report's and ask which
// tool comes first.
json tool_names(const ProviderDouble::Seen& request) {
  const json body = json::parse(request.body);
  json names = json::array();
  for (const auto& tool : body["tools"]) names.push_back(tool["name"]);
  return names;
}

class PromptTestCommand : public ::testing::Test {
 protected:
  PromptTestCommand() {
    // Emptied for each test, so that a compose record found in the backlog belongs to that test's
    // own run.
    testing::app_debug_recorder().clear();
    testing::use_provider_double(env, state, home.path(), provider.base_url());
    auto opened = store::SqliteStore::open((home.path() / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    // Has to equal the token that test() sends with each call.
    state.session_token = "t0k";
    register_commands(dispatcher);
    PromptTestServices services;
    // Wraps the real registry. The page is recorded before the refusal is looked at, so pages also
    // holds one that was then refused. Without a refusal the page goes on to state.pages, where
    // its id can be looked up.
    services.register_page = [this](std::uint64_t task, std::string html) -> Result<std::string> {
      std::lock_guard lock(mutex);
      pages.push_back(html);
      if (refusal) return fail(*refusal);
      return state.pages.register_page(task, std::move(html));
    };
    register_prompt_test_commands(dispatcher, std::move(services));
    dispatcher.register_state(state);
  }

  testing::Answer test(json changes = json::object()) {
    // A valid request for task 1. The spaces around the text are deliberate: the report has to
    // show "a calculator" without them.
    json args = {{"token", "t0k"},           {"task", 1},       {"prompt", "openui"}, {"parallel", false},
                 {"text", " a calculator "}, {"language", "en"}};
    // Overwrites key by key, so a test names just the arguments that differ from the valid
    // request.
    args.update(changes);
    return call_and_wait(dispatcher, "test_prompts", args);
  }

  // The report the last registered page carries.
  json report() {
    // Returns null while no page was registered. Otherwise it cuts out the JSON between "const D =
    // " and the first semicolon followed by a line break. That end mark cannot sit inside the
    // data, because a JSON string writes a line break as an escape.
    std::lock_guard lock(mutex);
    if (pages.empty()) return nullptr;
    const std::string& page = pages.back();
    const std::string start = "const D = ";
    const auto from = page.find(start) + start.size();
    return json::parse(page.substr(from, page.find(";\n", from) - from));
  }

  testing::ScopedEnv env;
  doskel::testing::TempDir home;
  ProviderDouble provider;
  AppState state;
  std::unique_ptr<Runtime> runtime = testing::make_test_runtime();
  // Built from *runtime, so it has to be declared after it. Destruction runs in reverse, so the
  // dispatcher goes before the runtime it refers to.
  Dispatcher dispatcher{*runtime};
  std::mutex mutex;
  std::vector<std::string> pages;
  std::optional<std::string> refusal;
};

TEST_F(PromptTestCommand, RefusalsStartNothing) {
  struct Case {
    const char* what;
    json changes;
    std::string answer;
  };
  // The first text is nothing but white space, so trimming leaves it empty. The second case
  // expects the unknown name to be quoted back.
  const std::vector<Case> cases{
      {"blank request", {{"text", " \n\t "}}, "Write the request to test."},
      {"unknown prompt", {{"prompt", "x"}}, "There is no system prompt \"x\"."},
  };
  for (const auto& c : cases) {
    const auto answer = test(c.changes);
    EXPECT_FALSE(answer.ok) << c.what;
    EXPECT_EQ(answer.value, c.answer) << c.what;
  }

  // A turn still running in the task.
  TurnHandle running;
  // A default handle in the turn slot is enough to make the task count as busy. It is taken out
  // again below, since the last check expects a free slot.
  task_session(state, 1)->turn.set(running);
  EXPECT_EQ(test().value, "Still working on the previous request. Press Esc to stop it.");
  task_session(state, 1)->turn.set(std::nullopt);

  // A power user is refused, while the other tests, which sign nobody in, are let through.
  testing::sign_in(state, AccountRole::PowerUser);
  EXPECT_EQ(test().value, "Only an administrator can change the model.");

  // Checked after all the refusals together: none of them reached the provider or left the slot
  // taken.
  EXPECT_TRUE(provider.requests().empty());
  EXPECT_FALSE(task_is_busy(*task_session(state, 1)));
}

// A SQL connector with privacy on, as privacy protection would report it.
class PrivacyOn final : public ConnectorPrivacy {
 public:
  bool sql_connector_privacy_on(std::string_view id) const override { return id == "sqlite"; }
};

TEST_F(PromptTestCommand, WithPrivacyOnNothingLeavesUnmasked) {
  state.connectors = std::make_shared<PrivacyOn>();
  // A model on another computer: privacy applies. This build has no
  // scrubber, so nothing is sent at all.
  state.config.with(
      [](Config& config) { config.providers["anthropic"].base_url = "https://models.example.org"; });
  const auto answer = test();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value,
            "Privacy protection is on, but this build cannot mask personal data, so nothing was sent.");
  EXPECT_FALSE(task_is_busy(*task_session(state, 1)));
}

TEST_F(PromptTestCommand, OneAfterTheOtherTheReportComparesBothSides) {
  // Without parallel the manual side is sent first, so this reply of words goes to it and the tool
  // reply further down goes to the automatic side.
  auto words = testing::text_reply({"I would ", "build it."});
  // The pause between pieces gives each side a measurable model time, which the checks on 150 ms
  // rely on.
  words.gap = std::chrono::milliseconds(150);
  provider.answer(words);
  // Long enough to be cut in the report: {"query":"..."} comes to 312 characters, of which the
  // first 200 are kept, that is 10 of opening and 190 times q.
  const std::string long_input(300, 'q');
  auto app = app_then_tool_reply({{"title", "Calc"}, {"html", "<html><body>1+1</body></html>"}}, "web_search",
                                 {{"query", long_input}});
  app.gap = std::chrono::milliseconds(150);
  provider.answer(app);
  RunEvents events;
  // Taken before the command is sent, so the elapsed time covers both sides completely.
  const auto started = std::chrono::steady_clock::now();
  const auto answer = test();
  ASSERT_TRUE(answer.ok) << answer.value;
  // The command only confirms the start with null. The outcome comes later through the events.
  EXPECT_TRUE(answer.value.is_null());
  const auto seen = events.until_end();
  const double elapsed_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();

  // One page for both sides, then the end: render has to come before done.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "agent://render");
  EXPECT_EQ(seen[0].second["title"], "Prompt test");
  EXPECT_EQ(seen[0].second["task"], 1);
  EXPECT_TRUE(state.pages.page_html(seen[0].second["id"].get<std::string>()));
  EXPECT_EQ(seen[1].first, "agent://done");
  EXPECT_EQ(seen[1].second["rendered"], true);
  EXPECT_TRUE(std::regex_match(seen[1].second["text"].get<std::string>(),
                               std::regex(R"(Manual: \d+ characters, \d+ tools, \d+\.\d s\. )"
                                          R"(Automatic: \d+ characters, \d+ tools, \d+\.\d s\.)")))
      << seen[1].second["text"];

  // Each side made one call of 64,000 output tokens with the request alone.
  const auto sent = provider.requests();
  // The automatic side stops to call web_search, yet no third request follows. Calls are listed in
  // the report and not continued.
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    const json body = json::parse(request.body);
    EXPECT_EQ(body["max_tokens"], 64000);
    EXPECT_EQ(body["messages"].size(), 1u);
    EXPECT_NE(body["messages"].dump().find("a calculator"), std::string::npos);
  }
  // With the "openui" prompt the manual side is offered render_openui in place of render_ui.
  const json manual_tools = tool_names(sent[0]);
  EXPECT_NE(std::find(manual_tools.begin(), manual_tools.end(), "render_openui"), manual_tools.end());
  EXPECT_EQ(std::find(manual_tools.begin(), manual_tools.end(), "render_ui"), manual_tools.end());
  EXPECT_EQ(tool_names(sent[1])[0], "render_ui");

  const json r = report();
  EXPECT_EQ(r["request"], "a calculator");
  EXPECT_EQ(r["model"], "anthropic:claude-test");
  EXPECT_TRUE(r["clarifier"].is_null());
  EXPECT_EQ(r["parallel"], false);
  const json& manual = r["sides"][0];
  const json& automatic = r["sides"][1];
  EXPECT_EQ(manual["name"], "Manual");
  EXPECT_EQ(automatic["name"], "Automatic");
  EXPECT_EQ(automatic["prompt"], "composed from every prompt");
  EXPECT_EQ(manual["tools"], manual_tools);
  EXPECT_EQ(automatic["tools"], tool_names(sent[1]));
  EXPECT_TRUE(manual["decisions"].is_null());
  // No clarifier is set here, so the decisions are present but say that nobody was asked.
  EXPECT_EQ(automatic["decisions"]["asked"], false);

  // Words only: no app.
  EXPECT_EQ(manual["text"], "I would build it.");
  EXPECT_EQ(manual["stop"], "EndTurn");
  EXPECT_TRUE(manual["app_page"].is_null());
  EXPECT_TRUE(manual["app_source"].is_null());
  EXPECT_EQ(manual["app_title"], "");
  // A time to the first text exists just for a side that sent text. The automatic side, which only
  // calls tools, has null below.
  EXPECT_FALSE(manual["first_text_ms"].is_null());

  // render_ui, then another tool: the app and one listed call.
  EXPECT_EQ(automatic["app_title"], "Calc");
  EXPECT_EQ(automatic["app_source"], "<html><body>1+1</body></html>");
  EXPECT_EQ(automatic["openui"], false);
  EXPECT_EQ(automatic["stop"], "ToolUse");
  EXPECT_TRUE(automatic["first_text_ms"].is_null());
  // render_ui became the app and is left out of the calls, so one of the two tool calls remains.
  ASSERT_EQ(automatic["calls"].size(), 1u);
  const std::string call = automatic["calls"][0];
  EXPECT_EQ(call, "web_search " + json({{"query", long_input}}).dump().substr(0, 200));

  // Not sent together: the run lasted at least both sides end to end.
  EXPECT_GE(manual["model_ms"].get<double>(), 150.0);
  EXPECT_GE(automatic["model_ms"].get<double>(), 150.0);
  // With at least 150 ms for each side the sum is 300 ms or more. Two sides that overlapped would
  // finish sooner than their sum.
  EXPECT_GE(elapsed_ms, manual["total_ms"].get<double>() + automatic["total_ms"].get<double>());
  // Building the prompt is part of a side's total time.
  EXPECT_LE(manual["prompt_ms"].get<double>(), manual["total_ms"].get<double>());
  EXPECT_EQ(automatic["input_tokens"], 10);
  EXPECT_EQ(automatic["output_tokens"], 5);

  // The slot is free again.
  EXPECT_FALSE(task_is_busy(*task_session(state, 1)));
}

TEST_F(PromptTestCommand, AModelErrorOnOneSideLeavesTheOtherComplete) {
  // The first answer goes to the manual side, so the failure falls there and the automatic side
  // gets "fine".
  provider.answer(
      ProviderDouble::json(500, R"({"type":"error","error":{"type":"api_error","message":"boom"}})"));
  provider.answer(testing::text_reply({"fine"}));
  RunEvents events;
  ASSERT_TRUE(test({{"prompt", "compact"}}).ok);
  const auto seen = events.until_end();
  // A side that fails is a result to report, so the run still closes with done and not with error.
  ASSERT_EQ(seen.back().first, "agent://done");

  const json r = report();
  const json& manual = r["sides"][0];
  EXPECT_FALSE(manual["error"].is_null());
  // The failed side keeps its fields with empty or zero values, so a reader of the report finds
  // the same keys on both sides.
  EXPECT_EQ(manual["stop"], "");
  EXPECT_EQ(manual["text"], "");
  EXPECT_EQ(manual["input_tokens"], 0);
  EXPECT_TRUE(manual["app_page"].is_null());
  const json& automatic = r["sides"][1];
  EXPECT_TRUE(automatic["error"].is_null());
  EXPECT_EQ(automatic["text"], "fine");
  EXPECT_EQ(automatic["stop"], "EndTurn");
}

TEST_F(PromptTestCommand, ACustomProviderIsNamedByItsOwnName) {
  state.config.with([&](Config& config) {
    config.provider = "custom:lab";
    config.providers["custom:lab"].name = "Our Lab";
    config.providers["custom:lab"].model = "m7";
    config.providers["custom:lab"].base_url = provider.base_url() + "/v1";
  });
  provider.answer(ProviderDouble::json(500, R"({"error":{"message":"boom"}})"));
  RunEvents events;
  ASSERT_TRUE(test().ok);
  ASSERT_EQ(events.until_end().back().first, "agent://done");
  ASSERT_FALSE(provider.requests().empty());
  // The report shows the provider's name and not its key "custom:lab", followed by the model.
  EXPECT_EQ(report()["model"], "Our Lab:m7");
}

TEST_F(PromptTestCommand, SentTogetherBothSidesReport) {
  // One scripted answer serves both requests. Sent together they may arrive in either order, so
  // equal replies keep the check independent of it.
  provider.answer(testing::text_reply({"same"}));
  RunEvents events;
  ASSERT_TRUE(test({{"parallel", true}}).ok);
  ASSERT_EQ(events.until_end().back().first, "agent://done");
  EXPECT_EQ(provider.requests().size(), 2u);
  const json r = report();
  EXPECT_EQ(r["parallel"], true);
  EXPECT_EQ(r["sides"][0]["text"], "same");
  EXPECT_EQ(r["sides"][1]["text"], "same");
}

TEST_F(PromptTestCommand, TheAutomaticDecisionsAreTheClarifiersComposeRecord) {
  doskel::testing::ClarifierDouble clarifier;
  state.own_clarifier.set(std::make_shared<core::Clarifier>(clarifier.endpoint(), "k", "kesto-small"));
  provider.answer(testing::text_reply({"ok"}));
  RunEvents events;
  ASSERT_TRUE(test().ok);
  ASSERT_EQ(events.until_end().back().first, "agent://done");
  const json r = report();
  // The clarifier is reported by its model name. Without one this field is null.
  EXPECT_EQ(r["clarifier"], "kesto-small");
  json compose;
  // The last compose event in the backlog wins. If there was none, compose stays null and the
  // assertion below stops the test.
  for (const auto& event : debug_recorder()->backlog())
    if (event["kind"] == "compose") compose = event["data"];
  ASSERT_FALSE(compose.is_null());
  EXPECT_EQ(r["sides"][1]["decisions"], compose);
  EXPECT_FALSE(clarifier.requests().empty());
}

TEST_F(PromptTestCommand, ARefusingRegistryReportsAnError) {
  // Makes the fixture's register_page fail. The command itself still succeeds, because the page is
  // registered only once the run is under way.
  refusal = "The page could not be kept.";
  provider.answer(testing::text_reply({"ok"}));
  RunEvents events;
  ASSERT_TRUE(test().ok);
  const auto seen = events.until_end();
  // The error is the sole event: no render is sent for a page that was not kept.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "agent://error");
  EXPECT_EQ(seen[0].second["message"], "The page could not be kept.");
}

TEST_F(PromptTestCommand, ACancelStopsTheRunWithoutAReport) {
  // The reply sends one piece of text and then hangs, so the run stays on its first side until it
  // is cancelled.
  auto held = ProviderDouble::stream(testing::text_pieces({"Thinking "}));
  held.stall = true;
  provider.answer(held);
  RunEvents events;
  ASSERT_TRUE(test().ok);
  auto session = task_session(state, 1);
  EXPECT_TRUE(task_is_busy(*session));
  // Taken before the cancel, which empties the slot. Afterwards this copy is the way to see when
  // the run has really ended.
  const auto handle = session->turn.get();
  ASSERT_TRUE(handle);
  while (provider.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  // Reached only after the first request has arrived, so the count of one below is certain.
  cancel_task_turn(state, 1);
  // The slot is free as soon as the cancel returns. The run itself may still be winding down, so
  // the loop below waits for it before the events are checked.
  EXPECT_FALSE(task_is_busy(*session));
  while (!handle->completed()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(events.seen().empty());
  // The second side was never sent.
  EXPECT_EQ(provider.requests().size(), 1u);
  std::lock_guard lock(mutex);
  EXPECT_TRUE(pages.empty());
}

}  // namespace
}  // namespace doskel::app
