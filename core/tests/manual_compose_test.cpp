/*
 * Checks how the manual prompt is chosen and put together. An id is picked from the route flags
 * and the stored default, the id gives a list of parts, the parts give texts, and the assembly
 * keeps or drops blocks of those texts by their marker comments. The assembly tests work on plain
 * strings, while the fixture tests use a temporary prompt folder. Anything that cannot be composed
 * falls back to the built-in compact recipe.
 */
#include "core/prompts/manual_compose.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/prompts/prompt_folder.hpp"
#include "core/prompts/recipes.hpp"
#include "temp_dir.hpp"

namespace doskel::core::prompts {
namespace {

using Texts = std::vector<std::string>;

TEST(AssemblePrompt, KeepsAndLeavesOutBlocksByTheirMarkers) {
  // The marker is the comment right under the heading. It decides about the block and is removed
  // from the text when the block is kept.
  const std::string auto_only = "# Auto\n<!-- mode: auto -->\nauto body\n";
  const std::string windows = "# Windows\n<!-- screen: windows -->\nwindows body\n";
  const std::string email = "# Email\n<!-- tools: email_* -->\nemail body\n";
  const std::string plain = "# Plain\nplain body\n";
  struct Case {
    const char* name;
    Texts texts;
    std::optional<Texts> offered;  // none: the plain assembly
    bool multiple_windows;
    std::string text;
    Texts sections;
  };
  // A part without a heading shares the fate of the block before it, and so does a deeper heading
  // without a marker; a marked child is judged by its own marker. Several conditions in one marker
  // must hold together, so "mode: auto; screen: windows" stays out even with several windows. The
  // sections list names kept blocks that had a marker, which is why "Plain" is missing from it.
  const Case cases[] = {
      {"empty list", {}, std::nullopt, false, "", {}},
      {"headingless first part kept",
       {"lead\n", plain},
       std::nullopt,
       false,
       "lead\n# Plain\nplain body\n",
       {}},
      {"headingless part after a left-out block", {auto_only, "tail\n"}, std::nullopt, true, "", {}},
      {"headingless part after a kept block",
       {windows, "tail\n"},
       std::nullopt,
       true,
       "# Windows\nwindows body\ntail\n",
       {"Windows"}},
      {"unmarked child of a left-out block",
       {auto_only, "## Child\nchild\n", "# Next\nnext\n"},
       std::nullopt,
       false,
       "# Next\nnext\n",
       {}},
      {"marked child of a left-out block judged by its marker",
       {auto_only, "## Child\n<!-- tools: run_command -->\nchild\n"},
       std::nullopt,
       false,
       "## Child\nchild\n",
       {"Child"}},
      {"mode auto never kept",
       {auto_only, "# Both\n<!-- mode: auto; screen: windows -->\nb\n"},
       std::nullopt,
       true,
       "",
       {}},
      {"screen windows with one window", {windows}, std::nullopt, false, "", {}},
      {"screen windows with several",
       {windows},
       std::nullopt,
       true,
       "# Windows\nwindows body\n",
       {"Windows"}},
      {"plain assembly ignores tools", {email}, std::nullopt, false, "# Email\nemail body\n", {"Email"}},
      {"tool-aware with no tools",
       {email, "# Screen\n<!-- screen: windows -->\ns\n"},
       Texts{},
       true,
       "# Screen\ns\n",
       {"Screen"}},
      {"tool-aware with a matching tool",
       {email},
       Texts{"render_ui", "email_send"},
       false,
       "# Email\nemail body\n",
       {"Email"}},
      {"sibling after a left-out block kept", {email, plain}, Texts{}, false, "# Plain\nplain body\n", {}},
      {"marker comment inside fenced code stays",
       {"# Code\n<!-- mode: manual -->\n```\n<!-- tools: x -->\n```\n"},
       std::nullopt,
       false,
       "# Code\n```\n<!-- tools: x -->\n```\n",
       {"Code"}},
  };
  for (const Case& c : cases) {
    // No offered list and an empty one differ: without a list tool markers are ignored and the
    // email block stays, while with an empty list no tool matches email_* and it goes.
    const ComposedPrompt composed = c.offered
                                        ? assemble_prompt_for_tools(c.texts, *c.offered, c.multiple_windows)
                                        : assemble_prompt(c.texts, c.multiple_windows);
    EXPECT_EQ(composed.text, c.text) << c.name;
    EXPECT_EQ(composed.sections, c.sections) << c.name;
  }
}

TEST(WindowsPromptId, OnlyCompactChangesWithSeveralWindows) {
  EXPECT_EQ(windows_prompt_id("compact", true), "multiple-windows");
  EXPECT_EQ(windows_prompt_id("compact", false), "compact");
  EXPECT_EQ(windows_prompt_id("scholar", true), "scholar");
  EXPECT_EQ(windows_prompt_id("p-000000000001", true), "p-000000000001");
}

TEST(CollectPromptPartTexts, GivesOneEntryPerPart) {
  // Own text is used as it is, an unknown block gives an empty string instead of vanishing, and an
  // own text that is empty still replaces the "intro" block. Three parts therefore always give
  // three entries.
  const std::vector<Part> parts = {{std::nullopt, "own"}, {"no-such-block", std::nullopt}, {"intro", ""}};
  EXPECT_EQ(collect_prompt_part_texts(parts), (Texts{"own", "", ""}));
}

class ManualPrompt : public ::testing::Test {
 protected:
  doskel::testing::TempDir dir;
  // Declared after dir because members are initialised in that order and the path is built from
  // it.
  std::filesystem::path folder = dir / "prompts";
};

TEST_F(ManualPrompt, RouteToolsChooseThePromptBeforeTheDefault) {
  // The flags are ranked from left to right: the first gives scholar even with the others set, the
  // second openui, and the third only swaps the compact default for its version with several
  // windows.
  EXPECT_EQ(choose_manual_prompt_id(folder, true, true, true), "scholar");
  EXPECT_EQ(choose_manual_prompt_id(folder, false, true, true), "openui");
  EXPECT_EQ(choose_manual_prompt_id(folder, false, false, true), "multiple-windows");
  EXPECT_EQ(choose_manual_prompt_id(folder, false, false, false), "compact");
  ASSERT_TRUE(set_default_prompt(folder, "scholar"));
  // A stored default other than compact is left alone by the windows flag.
  EXPECT_EQ(choose_manual_prompt_id(folder, false, false, true), "scholar");
}

TEST_F(ManualPrompt, ACustomDefaultWithOnlyEmptyPartsComposesAsCompact) {
  const auto id = add_custom_prompt(folder, "Mine");
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(set_default_prompt(folder, *id));
  // Overwrites the new prompt's own file with two empty parts. The temporary stream closes at the
  // end of this statement, so the text is on disk before the next line reads it.
  std::ofstream(folder / (*id + ".json")) << R"({"parts": [{"text": ""}, {"text": ""}]})";
  const std::string chosen = choose_manual_prompt_id(folder, false, false, false);
  // The choice still names the custom prompt; the fallback happens later, when its parts are
  // fetched.
  EXPECT_EQ(chosen, *id);
  EXPECT_EQ(manual_prompt_parts(folder, chosen), recipe_parts(*find_builtin_recipe("compact")));
  // An id that is not found takes the same fallback as a prompt with nothing in it.
  EXPECT_EQ(manual_prompt_parts(folder, "no-such-prompt"), recipe_parts(*find_builtin_recipe("compact")));
  EXPECT_EQ(manual_prompt_parts(folder, "scholar"), recipe_parts(*find_builtin_recipe("scholar")));
}

TEST(AssemblePrompt, TheBuiltInCompactPromptDropsItsAutomaticBlocks) {
  const auto texts = collect_prompt_part_texts(recipe_parts(*find_builtin_recipe("compact")));
  const ComposedPrompt one = assemble_prompt(texts, false);
  // Marker comments must be gone altogether, from kept blocks as well as dropped ones.
  EXPECT_EQ(one.text.find("<!--"), std::string::npos);
  EXPECT_EQ(one.text.find("mode: auto"), std::string::npos);
  // Several windows must yield a longer text, which holds only while the compact recipe has
  // content marked for that case.
  EXPECT_LT(one.text.size(), assemble_prompt(texts, true).text.size());
}

}  // namespace
}  // namespace doskel::core::prompts
