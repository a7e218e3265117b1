#include "core/clarify/compose_with_clarifier.hpp"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "core/clarify/clarifier.hpp"
#include "core/llm/http_client.hpp"
#include "support/clarifier_double.hpp"
#include "support/recording_recorder.hpp"

namespace doskel::core {
namespace {

using Names = std::vector<std::string>;
using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ClarifierDouble;

std::vector<ToolSpec> tools(const Names& names) {
  std::vector<ToolSpec> out;
  for (const std::string& name : names) out.push_back(ToolSpec{{}, name, "Does   " + name + "\nthings."});
  return out;
}

std::map<std::string, std::string> codes(const CompositionOutcome& outcome) {
  std::map<std::string, std::string> out;
  for (const auto& d : outcome.tool_decisions) out["tool " + d.name] = d.code;
  for (const auto& d : outcome.part_decisions)
    if (d) out[d->name] = d->code;
  return out;
}

// Parts: 0 no heading, 1 Respond, 2 Games (asked), 3 Child of games,
// 4 OpenUI guide, 5 Windows, 6 Auto (not in the usual prompt).
const Names kTexts = {
    "Lead text.\n",
    "# How to respond\nAlways.\n",
    "# Games\nGames guide.\n",
    "## Scores\nKeep scores.\n",
    "# OpenUI\n<!-- tools: render_openui -->\nComponents.\n",
    "# Windows\n<!-- screen: windows -->\nMore windows.\n",
    "# Auto\n<!-- mode: auto -->\nAuto only.\n",
};

ComposeContext context_of(std::string request) {
  ComposeContext context;
  context.request = std::move(request);
  context.language = "en";
  context.tools_outside_usual = {"set_citations", "render_openui"};
  return context;
}

TEST(ComposeWithClarifier, WithoutAClarifierTheUsualPromptAndTools) {
  const auto recorder = testing::RecordingRecorder::install();
  const auto offered = tools({"render_ui", "run_command", "set_citations", "render_openui"});
  const auto outcome = compose_prompt_with_clarifier(milliseconds(1200), nullptr, *llm::shared_http_client(),
                                                     kTexts, offered, context_of("a game"));
  EXPECT_TRUE(recorder->named("clarifier").empty());
  EXPECT_EQ(outcome.left_out_tools, (Names{"set_citations", "render_openui"}));
  EXPECT_EQ(codes(outcome), (std::map<std::string, std::string>{{"tool render_ui", "shows"},
                                                                {"tool run_command", "unanswered"},
                                                                {"tool set_citations", "unanswered"},
                                                                {"tool render_openui", "other_shows"},
                                                                {"How to respond", "always"},
                                                                {"Games", "unanswered"},
                                                                {"Scores", "unanswered"},
                                                                {"OpenUI", "no_tools"},
                                                                {"Windows", "windows"},
                                                                {"Auto", "unanswered"}}));
  EXPECT_EQ(outcome.text,
            "Lead text.\n# How to respond\nAlways.\n# Games\nGames guide.\n## Scores\nKeep scores.\n");
  EXPECT_EQ(outcome.decisions["asked"], false);
  EXPECT_EQ(outcome.decisions["why"], "no prompt clarifier: the usual prompt and every tool");
  const auto events = recorder->named("compose");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value["dropped"], nlohmann::json(Names{"set_citations", "render_openui"}));
  EXPECT_EQ(outcome.decisions.begin().key(), "request");
  EXPECT_EQ(outcome.decisions.back(), nlohmann::ordered_json(Names{"set_citations", "render_openui"}));
}

TEST(ComposeWithClarifier, AnOpenBreakerSendsNothing) {
  const auto recorder = testing::RecordingRecorder::install();
  ClarifierDouble service;
  Clarifier handle(service.endpoint(), "k", "kesto-small");
  handle.breaker_record(ClarifyError{ClarifyError::Kind::AccountRefused, ""});
  const auto outcome = compose_prompt_with_clarifier(milliseconds(1200), &handle, *llm::shared_http_client(),
                                                     kTexts, tools({"render_ui"}), context_of("a game"));
  EXPECT_TRUE(service.requests().empty());
  const auto events = recorder->named("clarifier");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].value["path"], "fallback");
  EXPECT_EQ(events[0].value["for"], "prompt");
  EXPECT_EQ(outcome.decisions["why"],
            "the prompt clarifier gave no answer (see its clarifier event): the usual prompt and every tool");
}

TEST(ComposeWithClarifier, DecidesByTheAnswerPartByPartAndToolByTool) {
  ClarifierDouble service;
  Clarifier handle(service.endpoint(), "k", "kesto-small");
  auto context = context_of("a game");
  context.earlier_requests = {"one", "two", "three", "  ", "five", "six", "seven\n\n  eight", "last"};
  const auto offered = tools({"render_ui", "run_command", "folder_read", "set_citations", "render_openui"});
  service.answer({{"shown_with", ClarifierDouble::choice("render_openui", 0.8, {{"render_openui", 0.8}})},
                  {"part_2", ClarifierDouble::noul(0.2)},
                  {"part_3", ClarifierDouble::noul(0.9)},
                  {"part_6", ClarifierDouble::choice("yes", 1)},
                  {"tool_1", ClarifierDouble::noul(0.3)},
                  {"tool_2", ClarifierDouble::noul(0.29)}});
  const auto outcome = compose_prompt_with_clarifier(seconds(5), &handle, *llm::shared_http_client(), kTexts,
                                                     offered, context);
  EXPECT_EQ(codes(outcome), (std::map<std::string, std::string>{{"tool render_ui", "other_shows"},
                                                                {"tool run_command", "needed"},
                                                                {"tool folder_read", "not_needed"},
                                                                {"tool set_citations", "silent"},
                                                                {"tool render_openui", "shows"},
                                                                {"How to respond", "always"},
                                                                {"Games", "not_needed"},
                                                                {"Scores", "inside"},
                                                                {"OpenUI", "guide"},
                                                                {"Windows", "windows"},
                                                                {"Auto", "silent"}}));
  EXPECT_EQ(outcome.kept_flags, (std::vector<bool>{false, true, false, true, true, false, true}));
  EXPECT_EQ(outcome.sections, (Names{"How to respond", "OpenUI", "Auto"}));
  EXPECT_EQ(outcome.left_out_tools, (Names{"render_ui", "folder_read"}));
  EXPECT_EQ(outcome.decisions["asked"], true);
  EXPECT_EQ(outcome.tool_decisions[4],
            (ComposeDecision{"render_openui", "shows", "prompt clarifier: an app from OpenUI's components",
                             true, true, 0.8}));

  ASSERT_EQ(service.requests().size(), 1u);
  const auto sent = service.requests()[0].json();
  EXPECT_EQ(sent["state"]["earlier_requests"], "three\nfive\nsix\nseven eight\nlast");
  EXPECT_FALSE(sent["state"].contains("tools_already_used"));
  Names asked;
  for (const auto& [id, question] : sent["questions"].items()) asked.push_back(id);
  EXPECT_EQ(asked, (Names{"part_2", "part_3", "part_6", "shown_with", "tool_1", "tool_2", "tool_3"}));
  EXPECT_EQ(sent["questions"]["part_2"]["instructions"],
            "Does the assistant need this part of its guide for this request? Games: Games guide.");
  EXPECT_EQ(
      sent["questions"]["tool_1"]["instructions"],
      "The assistant shows every app on screen with render_ui or render_openui, never as a file. Besides "
      "that, does this request need the tool run_command? Does run_command things.");

  // With render_ui chosen the OpenUI guide has no tool left.
  service.answer({{"shown_with", ClarifierDouble::choice("render_ui", 0.6)}});
  const auto html = compose_prompt_with_clarifier(seconds(5), &handle, *llm::shared_http_client(), kTexts,
                                                  offered, context_of("a page"));
  EXPECT_EQ(codes(html)["OpenUI"], "no_tools");
  EXPECT_EQ(codes(html)["tool render_openui"], "other_shows");
  const auto reassembled = assemble_prompt_by_decisions(kTexts, html.kept_flags, "render_openui");
  EXPECT_NE(reassembled.text.find("Components."), std::string::npos);
  EXPECT_EQ(assemble_prompt_by_decisions(kTexts, html.kept_flags, "render_ui").text, html.text);
}

TEST(ComposeWithClarifier, TheRequestGoesOutWithNothingToAsk) {
  ClarifierDouble service;
  Clarifier handle(service.endpoint(), "k", "kesto-small");
  auto context = context_of("again");
  context.tools_used = {"render_ui", "run_command"};
  const auto outcome = compose_prompt_with_clarifier(
      seconds(5), &handle, *llm::shared_http_client(), Names{"# How to respond\nx\n"},
      tools({"render_ui", "run_command", "render_openui"}), context);
  ASSERT_EQ(service.requests().size(), 1u);
  const auto sent = service.requests()[0].json();
  EXPECT_EQ(sent["questions"], nlohmann::json::object());
  EXPECT_EQ(sent["state"]["tools_already_used"], "render_ui, run_command");
  EXPECT_FALSE(sent["state"].contains("earlier_requests"));
  EXPECT_EQ(outcome.tool_decisions[0].why,
            "the app on screen is not an OpenUI app: its follow-ups keep render_ui");
}

TEST(ComposeWithClarifier, ASlowClarifierCountsAsNoAnswerAtTheCallersLimit) {
  ClarifierDouble service;
  service.reply(ClarifierDouble::Reply{200, R"({"model":"k","answers":{}})", "application/json", seconds(5)});
  Clarifier handle(service.endpoint(), "k", "kesto-small");
  const auto outcome =
      compose_prompt_with_clarifier(milliseconds(1200), &handle, *llm::shared_http_client(), kTexts,
                                    tools({"render_ui", "set_citations"}), context_of("slow"));
  EXPECT_EQ(outcome.decisions["asked"], false);
  EXPECT_EQ(outcome.left_out_tools, Names{"set_citations"});
}

TEST(ComposeWithClarifier, TheCallersStopDropsThePendingRequest) {
  const auto recorder = testing::RecordingRecorder::install();
  ClarifierDouble service;
  service.reply(
      ClarifierDouble::Reply{200, R"({"model":"k","answers":{}})", "application/json", seconds(30)});
  Clarifier handle(service.endpoint(), "k", "kesto-small");
  std::stop_source stop;
  std::thread canceller([&] {
    while (service.requests().empty()) std::this_thread::sleep_for(milliseconds(5));
    stop.request_stop();
  });
  const auto outcome = compose_prompt_with_clarifier(seconds(30), &handle, *llm::shared_http_client(), kTexts,
                                                     tools({"render_ui", "set_citations"}),
                                                     context_of("stopped"), stop.get_token());
  canceller.join();
  EXPECT_EQ(outcome.decisions["asked"], false);
  EXPECT_EQ(handle.breaker().failures, 0u);
  EXPECT_TRUE(recorder->named("clarifier").empty());
}

TEST(ShortenText, JoinsWhitespaceAndCutsLongTexts) {
  EXPECT_EQ(shorten_text("  a \n\t b  "), "a b");
  EXPECT_EQ(shorten_text(std::string(301, 'x')), std::string(300, 'x') + "…");
  EXPECT_EQ(shorten_text(std::string(300, 'x')), std::string(300, 'x'));
}

}  // namespace
}  // namespace doskel::core
