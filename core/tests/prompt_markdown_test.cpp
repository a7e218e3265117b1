#include "core/prompts/markdown_prompt.hpp"

#include <gtest/gtest.h>

#include "core/prompts/builtin_blocks.hpp"
#include "core/prompts/recipes.hpp"

namespace doskel::core::prompts {
namespace {

std::string block_text(std::string_view id) { return std::string(*find_block_text(id)); }

// `text` with `extra` inserted after the first line of the block `id`.
std::string edit_below_heading(std::string text, std::string_view id, std::string_view extra) {
  const std::string block = block_text(id);
  const std::size_t at = text.find(block);
  text.insert(at + block.find('\n') + 1, extra);
  return text;
}

TEST(MarkdownPrompt, EachBuiltInPromptReadsBackAsItsBlocks) {
  for (const Recipe& recipe : builtin_recipes()) {
    const auto text = builtin_prompt_text(recipe.id);
    EXPECT_EQ(parse_markdown_prompt(*text, {}), recipe_parts(recipe)) << recipe.id;
  }
}

TEST(MarkdownPrompt, AnEditedSectionKeepsItsBlockWithTheNewText) {
  struct Case {
    std::string prompt;
    std::string block;  // edited below its heading
  };
  // "openui" has headings of its own: its edit spans all of them.
  for (const Case& c :
       std::vector<Case>{{"compact", "themes"}, {"compact", "your-tools"}, {"openui", "openui"}}) {
    const Recipe recipe = *find_builtin_recipe(c.prompt);
    const std::string edited =
        edit_below_heading(std::string(*builtin_prompt_text(c.prompt)), c.block, "Mine.\n");
    std::vector<Part> expected = recipe_parts(recipe);
    for (Part& part : expected)
      if (part.block == c.block) part.text = edit_below_heading(block_text(c.block), c.block, "Mine.\n");
    EXPECT_EQ(parse_markdown_prompt(edited, {}), expected) << c.prompt << "/" << c.block;
  }
}

TEST(MarkdownPrompt, UnknownSectionsBecomeTextAndReferencesPickTheBlock) {
  const std::string intro = block_text("intro");
  EXPECT_EQ(parse_markdown_prompt(intro + "# Not a block\nbody\n## Below\nmore\n", {}),
            (std::vector<Part>{{"intro", std::nullopt},
                               {std::nullopt, "# Not a block\nbody\n"},
                               {std::nullopt, "## Below\nmore\n"}}));
  // Free text before the first heading is matched with the first block
  // without a heading.
  EXPECT_EQ(parse_markdown_prompt("Hello.\n", {}), (std::vector<Part>{{"intro", "Hello.\n"}}));

  // Both theme blocks are titled "Themes": the reference parts decide.
  const std::string edited = "# Themes\nMine.\n";
  EXPECT_EQ(parse_markdown_prompt(edited, {}), (std::vector<Part>{{"themes", edited}}));
  const std::vector<Part> reference = {{"themes-original", std::nullopt}};
  EXPECT_EQ(parse_markdown_prompt(edited, reference), (std::vector<Part>{{"themes-original", edited}}));
}

TEST(MarkdownPrompt, TheLastSectionMayDifferInTrailingWhiteSpace) {
  const std::string themes = block_text("themes");
  const std::string trimmed = themes.substr(0, themes.find_last_not_of(" \n") + 1);
  EXPECT_EQ(parse_markdown_prompt(block_text("intro") + trimmed, {}),
            (std::vector<Part>{{"intro", std::nullopt}, {"themes", std::nullopt}}));
  // Anywhere else the difference is an edit.
  EXPECT_EQ(parse_markdown_prompt(trimmed + "\n# Other\nx\n", {}).front(), (Part{"themes", trimmed + "\n"}));
}

}  // namespace
}  // namespace doskel::core::prompts
