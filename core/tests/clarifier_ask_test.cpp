/*
 * Tests how the prompt clarifier's answers become decisions: which kind of app to suggest, which
 * route to take, which tool sections are not needed and which saved apps fit. Some tests feed
 * built answers straight to the readers, while others go through clarifier_ask or
 * clarifier_app_kind to a scripted local service. clarifier_ask remembers its last successful
 * exchange, so tests that need a fresh one must change the request text or language. When the
 * clarifier gives no usable view, clarifier_app_kind falls back to the coach's own rules, and the
 * recorded events say why.
 */
#include "core/clarify/clarifier_ask.hpp"

#include <gtest/gtest.h>

#include "core/clarify/clarifier_questions.hpp"
#include "core/coach/coach_match.hpp"
#include "core/llm/http_client.hpp"
#include "core/prompts/block_catalogue.hpp"
#include "support/clarifier_double.hpp"
#include "support/recording_recorder.hpp"

namespace doskel::core {
namespace {

using std::chrono::seconds;
using testing::ClarifierDouble;

// Goes through the real parser, so the cases use the service's own JSON shape. A parse error is
// recorded and an empty Answer returned, which keeps the remaining cases running.
Answer answer_of(const nlohmann::json& answers) {
  auto parsed = parse_clarifier_answer({{"model", "k"}, {"answers", answers}});
  EXPECT_TRUE(parsed) << parsed.error();
  return parsed.value_or(Answer{});
}

nlohmann::json choice(const std::string& id, double confidence, nlohmann::json probabilities = nullptr) {
  return ClarifierDouble::choice(id, confidence, std::move(probabilities));
}
nlohmann::json noul(double p) { return ClarifierDouble::noul(p); }

// Takes whichever tool section comes first, so the test does not depend on a particular id.
std::string first_section() { return std::string(prompts::tool_sections().front().id); }

TEST(ClarifierAsk, ReadsTheKindOfAppAtItsBoundaries) {
  using R = AppKind::Reading;
  // Each row isolates one rule. "generic" must reach 0.6 before anything is suggested. Where a row
  // lists probabilities, its confidence is only 0.5 and the list decides: timer and chart at 0.3
  // each merge into a "clarify" question, while "app" and "none" do not count as candidates. With
  // timer alone beside app, timer wins. A missing or mistyped "generic", or a rule the coach
  // lacks, reads as Unknown, which differs from NothingToAsk.
  const struct {
    const char* name;
    nlohmann::json answers;
    R reading;
    std::string rule;  // of the suggestion
  } cases[] = {
      {"generic below 0.6", {{"generic", noul(0.59)}, {"kind", choice("timer", 0.9)}}, R::NothingToAsk, ""},
      {"generic at 0.6", {{"generic", noul(0.6)}, {"kind", choice("timer", 0.9)}}, R::Suggest, "timer"},
      {"not an app", {{"generic", noul(1.0)}, {"kind", choice("none", 0.99)}}, R::NothingToAsk, ""},
      {"the catch-all rule", {{"generic", noul(0.7)}, {"kind", choice("app", 0.8)}}, R::Suggest, "app"},
      {"no generic", {{"kind", choice("timer", 0.9)}}, R::Unknown, ""},
      {"generic as a choice",
       {{"generic", choice("yes", 1)}, {"kind", choice("timer", 0.9)}},
       R::Unknown,
       ""},
      {"a rule the coach lacks",
       {{"generic", noul(0.9)}, {"kind", choice("spaceship", 0.9)}},
       R::Unknown,
       ""},
      {"two candidates merge",
       {{"generic", noul(0.9)},
        {"kind", choice("timer", 0.5, {{"timer", 0.3}, {"chart", 0.3}, {"app", 0.25}, {"none", 0.1}})}},
       R::Suggest,
       "clarify"},
      {"one candidate",
       {{"generic", noul(0.9)}, {"kind", choice("timer", 0.5, {{"timer", 0.5}, {"app", 0.4}})}},
       R::Suggest,
       "timer"},
      {"only app and none",
       {{"generic", noul(0.9)}, {"kind", choice("app", 0.5, {{"app", 0.8}, {"none", 0.2}})}},
       R::Suggest,
       "app"},
  };
  for (const auto& c : cases) {
    const AppKind kind = read_app_kind(answer_of(c.answers), "a timer", "en");
    EXPECT_EQ(kind.reading, c.reading) << c.name;
    // An empty rule in the table means that there must be no suggestion at all.
    EXPECT_EQ(kind.suggestion ? kind.suggestion->rule : "", c.rule) << c.name;
  }

  // Equal probabilities go by id: chart before timer in the merged question.
  const auto merged = read_app_kind(
      answer_of(
          {{"generic", noul(0.9)},
           {"kind", choice("timer", 0.5, {{"timer", 0.3}, {"chart", 0.3}, {"app", 0.25}, {"none", 0.1}})}}),
      "a timer", "en");
  EXPECT_EQ(merged.suggestion, coach_clarify_suggestion({"chart", "timer"}, "a timer", "en"));

  // Of five qualifying candidates the least probable is dropped.
  const nlohmann::json five = {
      {"timer", 0.16}, {"chart", 0.2}, {"todo", 0.19}, {"notes", 0.18}, {"game", 0.17}};
  const auto four = read_app_kind(answer_of({{"generic", noul(0.9)}, {"kind", choice("timer", 0.3, five)}}),
                                  "something", "en");
  EXPECT_EQ(four.suggestion, coach_clarify_suggestion({"chart", "todo", "notes", "game"}, "something", "en"));
}

TEST(ClarifierAsk, RouteNeedsAndFitsAtTheirThresholds) {
  ClarifierDouble service;
  Clarifier handle(service.endpoint(), "k", "kesto-small");
  const std::string section = first_section();
  // A known route below 0.5 falls back to "app", so form at 0.49 does and scholar at 0.5 stands.
  // An unknown route or an answer of the wrong type gives no route, shown as null.
  const struct {
    nlohmann::json route;
    nlohmann::json expected;
  } routes[] = {{choice("form", 0.49), "app"},
                {choice("scholar", 0.5), "scholar"},
                {choice("poem", 0.9), nullptr},
                {noul(0.9), nullptr}};
  // Makes each request text different; a repeated one would be answered from memory and never
  // reach the next scripted answer. It also alternates the section's score: even rounds send 0.19,
  // which marks it as not needed, and odd rounds send 0.2, which keeps it.
  int n = 0;
  for (const auto& c : routes) {
    service.answer({{"route", c.route}, {needs_question_id(section), noul(n % 2 ? 0.2 : 0.19)}});
    const auto view = clarifier_ask(seconds(5), handle, *llm::shared_http_client(),
                                    "request " + std::to_string(n), "en", "route");
    ASSERT_TRUE(view);
    EXPECT_EQ(route_json(view->route), c.expected) << c.route;
    ASSERT_TRUE(view->needs);
    // Only the first section gets a score, so a count of 1 also shows that sections without an
    // answer are not treated as unneeded.
    EXPECT_EQ(unneeded_sections(*view->needs).size(), n % 2 ? 0u : 1u) << n;
    ++n;
  }
  service.answer(nlohmann::json::object());
  // An exchange with no answers in it still succeeds. Each view is then simply absent, and the
  // kind reads as Unknown.
  const auto bare = clarifier_ask(seconds(5), handle, *llm::shared_http_client(), "bare", "en", "route");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->needs);
  EXPECT_FALSE(bare->route);
  EXPECT_EQ(bare->kind.reading, AppKind::Reading::Unknown);

  // 0.7 and 0.5 count as fitting, and the answer of the wrong type is passed over, which leaves
  // candidates 0 and 2.
  EXPECT_EQ(
      fits_answers(answer_of({{"fits_0", noul(0.7)}, {"fits_2", noul(0.5)}, {"fits_1", choice("y", 1)}}), 3),
      (std::vector<std::size_t>{0, 2}));
  // An empty list means the clarifier answered and nothing fits. No value at all means it gave no
  // usable answer: with three candidates the valid indexes are 0 to 2, so fits_3 does not count.
  EXPECT_EQ(fits_answers(answer_of({{"fits_0", noul(0.2)}}), 3), std::vector<std::size_t>{});
  EXPECT_EQ(fits_answers(answer_of({{"fits_3", noul(0.9)}}), 3), std::nullopt);
}

TEST(ClarifierAsk, OneExchangeServesTheCoachAndTheTurnOfTheSameRequest) {
  // Installed before the first call so that it sees the events of both.
  const auto recorder = testing::RecordingRecorder::install();
  ClarifierDouble service;
  service.answer({{"generic", noul(0.9)}, {"kind", choice("timer", 0.9)}, {"route", choice("app", 0.9)}});
  Clarifier handle(service.endpoint(), "k", "kesto-small");
  auto& client = *llm::shared_http_client();
  const auto coach = clarifier_ask(seconds(5), handle, client, "a timer", "en", "coach");
  const auto route = clarifier_ask(seconds(5), handle, client, "a timer", "en", "route");
  ASSERT_TRUE(coach && route);
  // The second call asks for another purpose but the same request, so it is served from memory and
  // the service sees one request.
  EXPECT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(route->kind.suggestion, coach->kind.suggestion);
  const auto events = recorder->named("clarifier");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value["path"], "kesto");
  EXPECT_EQ(events[0].value["rule"], "timer");
  EXPECT_EQ(events[0].value["url"], service.endpoint() + "/v1/systemone");
  // Compared as a whole, so a remembered answer must not carry the fields of a real exchange, such
  // as the url.
  EXPECT_EQ(events[1].value, nlohmann::json::parse(R"({"request":"a timer","lang":"en","for":"route",
      "path":"remembered","model":"kesto-small","route":"app","rule":"timer"})"));

  // The question set names every rule and every tool section, and the request trimmed.
  const auto sent = service.requests()[0].json();
  EXPECT_EQ(sent["state"]["request"], "a timer");
  EXPECT_EQ(sent["state"]["language"], "en");
  EXPECT_TRUE(sent["questions"]["kind"]["criteria"].contains("timer"));
  EXPECT_TRUE(sent["questions"]["kind"]["criteria"].contains("none"));
  // Three fixed questions, generic, kind and route, and one for each tool section.
  EXPECT_EQ(sent["questions"].size(), 3 + prompts::tool_sections().size());

  // A trailing space or another language is another request; the memo keeps only the last.
  clarifier_ask(seconds(5), handle, client, "a timer ", "en", "route");
  // Memory compares the text as given, while the text sent is trimmed. The two requests therefore
  // look the same to the service, but the second is still sent.
  EXPECT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(service.requests()[1].json()["state"]["request"], "a timer");
  clarifier_ask(seconds(5), handle, client, "a timer", "de", "route");
  clarifier_ask(seconds(5), handle, client, "a timer", "en", "route");
  // The German request replaced the remembered English one, so asking in English again costs a
  // fourth exchange.
  EXPECT_EQ(service.requests().size(), 4u);

  // A failed exchange leaves the memo as it was.
  service.reply(500, "down");
  EXPECT_FALSE(clarifier_ask(seconds(5), handle, client, "a clock", "en", "coach"));
  EXPECT_TRUE(clarifier_ask(seconds(5), handle, client, "a timer", "en", "tools"));
  // The fifth request is the one that failed. The call after it was answered from memory, which
  // still held "a timer" in English.
  EXPECT_EQ(service.requests().size(), 5u);
}

TEST(ClarifierAppKind, FallsBackToTheCoachsOwnRulesAndSaysWhy) {
  const auto recorder = testing::RecordingRecorder::install();
  ClarifierDouble service;
  Clarifier handle(service.endpoint(), "k", "kesto-small");
  auto& client = *llm::shared_http_client();

  service.reply(503, "down");
  // A failed exchange leaves the decision to the coach's patterns, so both sides must agree.
  EXPECT_EQ(clarifier_app_kind(seconds(5), handle, client, "a timer", "en"), coach_suggest("a timer", "en"));
  // Without "generic" the kind is Unknown, so this answer arrives but still leads to the fallback.
  service.answer({{"kind", choice("timer", 0.9)}});
  EXPECT_EQ(clarifier_app_kind(seconds(5), handle, client, "a stopwatch", "en"),
            coach_suggest("a stopwatch", "en"));
  // The clarifier's view stands over the patterns.
  service.answer({{"generic", noul(0.8)}, {"kind", choice("clock", 0.9)}});
  const auto clock = clarifier_app_kind(seconds(5), handle, client, "a timer", "en");
  EXPECT_EQ(clock, coach_suggestion_for_rule("clock", "a timer", "en"));
  // A low "generic" is a real view that there is nothing to ask. It yields no suggestion and must
  // not fall back to the patterns, although the text mentions a timer.
  service.answer({{"generic", noul(0.1)}, {"kind", choice("timer", 0.9)}});
  EXPECT_EQ(clarifier_app_kind(seconds(5), handle, client, "a big timer", "en"), std::nullopt);

  const auto events = recorder->named("coach");
  // One coach event for each of the four calls, in call order, whether the clarifier or the
  // patterns decided.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].value["why"], "the prompt clarifier did not answer (see its clarifier event)");
  EXPECT_EQ(events[1].value["why"], "the prompt clarifier's answer did not say which kind of app");
  EXPECT_EQ(events[2].value["from"], "kesto");
  EXPECT_EQ(events[2].value["rule"], "clock");
  EXPECT_EQ(events[3].value["why"], "the prompt clarifier's view");
  EXPECT_TRUE(events[3].value["rule"].is_null());
}

TEST(ClarifierQuestions, FitCheckNamesEachCandidateAndShortensLongRequests) {
  // The request and each description are trimmed. The second description is one character over the
  // limit, so it ends in 400 letters and an ellipsis.
  const auto set = fit_question_set("m", " two timers ", "en",
                                    {{"Egg timer", " a timer for eggs "}, {"Long", std::string(401, 'x')}});
  EXPECT_EQ(set["state"]["request"], "two timers");
  EXPECT_EQ(
      set["questions"]["fits_0"]["instructions"],
      "Does this saved app already do what the request asks? Different wording is fine; a different purpose "
      "or a missing feature the request requires is not. \"Egg timer\", built for: a timer for eggs");
  EXPECT_TRUE(
      set["questions"]["fits_1"]["instructions"].get<std::string>().ends_with(std::string(400, 'x') + "…"));
  // Hyphens in a section id become underscores in the question id.
  EXPECT_EQ(needs_question_id("web-tools"), "needs_web_tools");
}

}  // namespace
}  // namespace doskel::core
