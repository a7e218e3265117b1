/*
 * Covers the plain functions behind a reviewed turn: finding connector ids in page text, settling
 * on one render tool, and composing prompt parts or the JSON payloads that describe them. Inputs
 * are literals and results are compared whole, so order and key names matter as much as content.
 * The part cases share one list of texts and refer to its entries by index.
 */
#include "app/agent/turn/turn_review.hpp"

#include <gtest/gtest.h>

namespace doskel::app {
namespace {

using Names = std::vector<std::string>;

TEST(ConnectorIdsInPages, EachQuoteKindEachIdOnce) {
  // The second page repeats sqlite, passes a bare name and ends in an unclosed quote. Just the
  // quoted, closed ids count, in order of first appearance.
  const Names pages = {R"(doskel.connector("sqlite"); doskel.connector(`email`))",
                       "doskel.connector('sqlite') doskel.connector(name) doskel.connector(\"open"};
  EXPECT_EQ(connector_ids_in_pages(pages), (Names{"sqlite", "email"}));
}

TEST(SettleReviewedRenderTool, NeitherKeepsOneTakesBothSwitch) {
  struct Case {
    const char* earlier;
    Names answer;
    Names settled;
  };
  // When an answer names both tools, the one that differs from the earlier tool wins. When it
  // names neither, the earlier one is put in front.
  const Case cases[] = {
      {"render_ui", {"a"}, {"render_ui", "a"}},
      {"render_openui", {"a"}, {"render_openui", "a"}},
      {"render_ui", {"a", "render_openui"}, {"render_openui", "a"}},
      {"render_ui", {"render_openui", "a", "render_ui"}, {"render_openui", "a"}},
      {"render_openui", {"render_openui", "render_ui"}, {"render_ui"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(settle_reviewed_render_tool(c.earlier, c.answer), c.settled) << c.earlier;
  EXPECT_EQ(earlier_render_tool(Names{"a", "render_openui", "render_ui"}), "render_openui");
  EXPECT_EQ(earlier_render_tool(Names{"a"}), "render_ui");
}

TEST(ToolsReviewPayload, SaidIsKeyedAndSortedByName) {
  const Names selected = {"b", "a"};
  const Names unselected = {"c"};
  const std::vector<ToolDecisionNote> notes = {{"b", "needed", 0.9}, {"a", "always", std::nullopt}};
  // The selected list keeps its given order b, a, while said is sorted, and a missing probability
  // becomes null.
  EXPECT_EQ(tools_review_payload("r1", 3, selected, unselected, notes).dump(),
            R"({"id":"r1","said":{"a":{"note":"always","p":null},"b":{"note":"needed","p":0.9}},)"
            R"("selected":["b","a"],"task":3,"unselected":["c"]})");
}

// A parent, its child, a text without a heading after the child, and a
// sibling of the parent.
const Names kTexts = {"# Top\nintro\n", "## Child\n<!-- tools: folder_* -->\nbody\n", "plain after child\n",
                      "# Other\nmore\n"};

TEST(PartsReview, LeavingOutAParentLeavesOutItsChildren) {
  struct Case {
    std::vector<std::uint64_t> keep;
    std::string text;
    Names sections;
  };
  // Keeping 1 without its parent 0 drops it. Text 2 has no heading, so it follows text 1 in or out
  // and adds no section name.
  const Case cases[] = {
      {{0, 1, 3},
       "# Top\nintro\n## Child\nbody\nplain after child\n# Other\nmore\n",
       {"Top", "Child", "Other"}},
      {{1, 3}, "# Other\nmore\n", {"Other"}},
      {{0, 3}, "# Top\nintro\n# Other\nmore\n", {"Top", "Other"}},
      {{}, "", {}},
  };
  for (const Case& c : cases) {
    const auto composed = assemble_reviewed_parts(kTexts, c.keep);
    EXPECT_EQ(composed.text, c.text);
    EXPECT_EQ(composed.sections, c.sections);
  }
  const std::vector<std::optional<PartDecisionNote>> notes = {std::nullopt, PartDecisionNote{"needed", 0.5}};
  const auto payload = parts_review_payload("p", 2, kTexts, Names{"Child"}, notes);
  ASSERT_EQ(payload["parts"].size(), 3u);
  EXPECT_EQ(payload["parts"][1].dump(),
            R"({"index":1,"level":2,"said":{"note":"needed","p":0.5},"selected":true,"title":"Child"})");
  // Text 2 is no part of its own, yet Other keeps its index 3 in the full list.
  EXPECT_EQ(payload["parts"][2]["index"], 3);
  EXPECT_EQ(payload["parts"][0]["said"], nullptr);
}

}  // namespace
}  // namespace doskel::app
