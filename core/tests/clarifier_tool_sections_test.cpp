/*
 * Checks how answers about tool sections decide which offered tools stay. The first two tests pass
 * sections, offered tools, already called tools and a number per section to decide_tool_sections,
 * which returns one decision per tool and the list of dropped ones; tool_sections_event then turns
 * that view into JSON. The last test goes through clarifier_tool_sections, with and without a
 * clarifier, and reads back what the installed recorder collected from both calls.
 */
#include "core/clarify/clarifier_tool_sections.hpp"

#include <gtest/gtest.h>

#include "core/clarify/clarifier.hpp"
#include "core/clarify/clarifier_questions.hpp"
#include "core/llm/http_client.hpp"
#include "core/prompts/prompt_block.hpp"
#include "support/clarifier_double.hpp"
#include "support/recording_recorder.hpp"

namespace doskel::core {
namespace {

using Names = std::vector<std::string>;
using Needs = std::optional<std::map<std::string, double>>;

// email_attach falls under two sections, through the wildcard of mail and by name in files, so it
// shows how several answers combine. render_ui matches no pattern here, so no answer can rule it
// out.
const std::vector<prompts::ToolSection> kSections = {
    {"mail", "Email", "", {"email_*"}},
    {"files", "Files", "", {"folder_read", "email_attach"}},
    {"db", "Databases", "", {"sqlite_*"}},
};

TEST(ClarifierToolSections, DecidesEachOfferedToolByItsSections) {
  const Names offered = {"render_ui", "email_send", "email_attach", "folder_read", "sqlite_query"};
  const Names called = {"sqlite_query"};
  struct Case {
    const char* name;
    Needs needs;
    Names codes;
    Names dropped;
  };
  // The codes follow the order of offered. A tool is dropped when each section listing it has a
  // number below 0.2: with mail 0.1 and files 0.9, email_send goes but email_attach stays. A
  // silent section also keeps a shared tool, as with files 0.05 alone, where folder_read goes and
  // email_attach stays. sqlite_query stays even at db 0.0 because it was already called.
  const Case cases[] = {
      {"no answer", std::nullopt, {"always", "unanswered", "unanswered", "unanswered", "used"}, {}},
      {"answer names none of them",
       std::map<std::string, double>{},
       {"always", "silent", "silent", "silent", "used"},
       {}},
      {"one of two sections ruled out",
       std::map<std::string, double>{{"mail", 0.1}, {"files", 0.9}, {"db", 0.0}},
       {"always", "not_needed", "needed", "needed", "used"},
       {"email_send"}},
      {"both ruled out, 0.2 rules nothing out",
       std::map<std::string, double>{{"mail", 0.19}, {"files", 0.0}, {"db", 0.2}},
       {"always", "not_needed", "not_needed", "not_needed", "used"},
       {"email_send", "email_attach", "folder_read"}},
      {"one section answered, the other silent",
       std::map<std::string, double>{{"files", 0.05}},
       {"always", "silent", "needed", "not_needed", "used"},
       {"folder_read"}},
  };
  for (const Case& c : cases) {
    const auto view = decide_tool_sections(kSections, offered, called, c.needs);
    Names codes;
    for (const auto& decision : view.decisions) codes.push_back(decision.code);
    EXPECT_EQ(codes, c.codes) << c.name;
    EXPECT_EQ(view.dropped, c.dropped) << c.name;
  }
  // With 0.1 and 0.7 from its two sections, email_attach carries the higher number; a tool outside
  // the sections carries none.
  const auto view = decide_tool_sections(kSections, offered, called,
                                         std::map<std::string, double>{{"mail", 0.1}, {"files", 0.7}});
  EXPECT_EQ(view.decisions[2], (ToolSectionDecision{"email_attach", "needed", true, 0.7}));
  EXPECT_EQ(view.decisions[0], (ToolSectionDecision{"render_ui", "always", false, std::nullopt}));
}

TEST(ClarifierToolSections, TheEventListsOnlySectionsOfOfferedTools) {
  const Names offered = {"email_send", "render_ui"};
  const Names called = {"render_ui"};
  const Needs needs = std::map<std::string, double>{{"mail", 0.1}};
  const auto answered = decide_tool_sections(kSections, offered, called, needs);
  // The count in offered is what remains: two tools less the dropped email_send gives 1. The
  // dumped text is compared, so the order of the keys matters too.
  EXPECT_EQ(tool_sections_event(kSections, "a mail app", true, offered, called, needs, answered).dump(),
            R"({"request":"a mail app","asked":true,)"
            R"("why":"the prompt clarifier's view: the tools of the sections it rules out are not offered",)"
            R"("sections":[{"id":"mail","title":"Email","need":false}],"dropped":["email_send"],)"
            R"("kept_called":["render_ui"],"offered":1})");
  const auto unasked = decide_tool_sections(kSections, offered, {}, std::nullopt);
  // Without an answer need is null, not false, which keeps an unknown section apart from one that
  // was ruled out.
  const auto event = tool_sections_event(kSections, "x", false, offered, {}, std::nullopt, unasked);
  EXPECT_EQ(event["why"], "no prompt clarifier: every tool is offered");
  EXPECT_EQ(event["sections"][0]["need"], nullptr);
  EXPECT_EQ(event["offered"], 2);
}

TEST(ClarifierToolSections, AskTheClarifierOnceAndRecordTheView) {
  // Installed before the first call, because the events of both calls are counted at the end.
  const auto recorder = testing::RecordingRecorder::install();
  const auto& first = prompts::tool_sections().front();
  ASSERT_FALSE(first.tools.empty());
  std::string tool = first.tools.front();
  // A pattern is no tool name, so a closing star becomes x: email_* would give email_x, which the
  // pattern still matches.
  if (tool.ends_with('*')) tool = tool.substr(0, tool.size() - 1) + "x";
  const Names offered = {tool};
  auto& client = *llm::shared_http_client();

  // A null handle drops nothing and records no clarifier event, but it still leaves a tools event,
  // the first of the two expected below.
  const auto unasked =
      clarifier_tool_sections(std::chrono::seconds(5), nullptr, client, offered, {}, "r", "en");
  EXPECT_TRUE(unasked.dropped.empty());
  EXPECT_TRUE(recorder->named("clarifier").empty());

  testing::ClarifierDouble service;
  Clarifier handle(service.endpoint(), "k", "kesto-small");
  // 0.05 lies under the 0.2 limit, so this section rules its tool out. The other sections get no
  // answer.
  service.answer({{needs_question_id(first.id), testing::ClarifierDouble::noul(0.05)}});
  const auto view =
      clarifier_tool_sections(std::chrono::seconds(5), &handle, client, offered, {}, "r2", "en");
  bool ruled_out = true;  // other sections may list the same tool and stay silent
  for (const auto& section : prompts::tool_sections())
    if (&section != &first && prompts::tool_matches_patterns(section.tools, tool)) ruled_out = false;
  EXPECT_EQ(view.dropped, ruled_out ? Names{tool} : Names{});
  EXPECT_EQ(service.requests().size(), 1u);
  const auto events = recorder->named("tools");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].value["asked"], false);
  EXPECT_EQ(events[1].value["asked"], true);
  EXPECT_EQ(events[1].value["sections"][0]["need"], false);
}

}  // namespace
}  // namespace doskel::core
