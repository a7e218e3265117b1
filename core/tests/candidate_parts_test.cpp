/*
 * Checks how candidate_prompt_parts gathers the parts a prompt can be built from: those of a base
 * prompt, chosen by whether several windows are allowed, plus the new ones from custom prompts.
 * Custom prompts are written to a folder first, then the candidates are read back and compared by
 * heading. What matters is the order of the parts, that a heading shared by several prompts
 * appears once, and that parts meant for the other window mode stay out.
 */
#include "core/prompts/candidate_parts.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/prompts/prompt_block.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "temp_dir.hpp"

namespace doskel::core::prompts {
namespace {

// Gives one entry for each part in the same order, with "" for a part that has no heading, so an
// index found here is also valid for parts and in_base.
std::vector<std::string> titles(const CandidateParts& candidates) {
  std::vector<std::string> out;
  for (const Part& part : candidates.parts)
    out.push_back(block_heading_info(part_text(part)).first.value_or(""));
  return out;
}

class CandidatePartsTest : public ::testing::Test {
 protected:
  // Must come before folder, whose initialiser uses it.
  doskel::testing::TempDir dir;
  std::filesystem::path folder = dir / "prompts";
};

// The flag picks the base prompt: false gives "compact" and true gives "multiple-windows". Each
// mode has its own windows part and must lack the other's.
TEST_F(CandidatePartsTest, PartsOfTheOtherNumberOfWindowsAreNeverCandidates) {
  const auto one = titles(candidate_prompt_parts(folder, false));
  EXPECT_EQ(candidate_prompt_parts(folder, false).base_id, "compact");
  EXPECT_EQ(std::ranges::count(one, "Multiple windows"), 0);
  EXPECT_EQ(std::ranges::count(one, "Windows"), 1);
  const auto several = candidate_prompt_parts(folder, true);
  EXPECT_EQ(several.base_id, "multiple-windows");
  EXPECT_EQ(std::ranges::count(titles(several), "Windows"), 0);
  EXPECT_EQ(std::ranges::count(titles(several), "Multiple windows"), 1);
  EXPECT_EQ(std::ranges::count(titles(several), "More than one window"), 0);
}

TEST_F(CandidatePartsTest, ACustomPromptAddsItsNewPartsAfterTheBasePartTheyFollow) {
  const auto id = add_custom_prompt(folder, "Mine");
  ASSERT_TRUE(id) << id.error();
  // Three cases in one prompt: "Games" is already in the base and must not appear twice, "Board
  // games" is new and goes right after it, and "Multiple windows" is dropped because the
  // candidates are asked for with one window.
  ASSERT_TRUE(write_custom_prompt(folder, *id,
                                  {Part{std::nullopt, "## Games\nMy own games text.\n"},
                                   Part{std::nullopt, "## Board games\nChess and go.\n"},
                                   Part{std::nullopt, "# Multiple windows\nNot with one window.\n"}}));
  const auto candidates = candidate_prompt_parts(folder, false);
  const auto all = titles(candidates);
  EXPECT_EQ(std::ranges::count(all, "Games"), 1);
  EXPECT_EQ(std::ranges::count(all, "Multiple windows"), 0);
  const auto games = std::ranges::find(all, "Games");
  ASSERT_NE(games, all.end());
  // Guards the read of the following element, as "Games" could be the last part.
  ASSERT_NE(games + 1, all.end());
  EXPECT_EQ(*(games + 1), "Board games");
  // Turns the iterator into an index, since parts and in_base run parallel to the titles.
  const auto at = static_cast<std::size_t>(games - all.begin());
  EXPECT_TRUE(candidates.in_base[at]);
  EXPECT_FALSE(candidates.in_base[at + 1]);
  EXPECT_EQ(part_text(candidates.parts[at + 1]), "## Board games\nChess and go.\n");
}

TEST_F(CandidatePartsTest, LaterPromptsPlaceTheirPartsAfterTheHeadingTheyLastMet) {
  const auto first = add_custom_prompt(folder, "First");
  const auto second = add_custom_prompt(folder, "Second");
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(write_custom_prompt(
      folder, *first,
      {Part{std::nullopt, "## Games\nMine.\n"}, Part{std::nullopt, "### Chess\nA.\n"},
       Part{std::nullopt, "# Extra\nB.\n"}, Part{std::nullopt, "## Extra detail\nC.\n"}}));
  // "Go" goes straight after "Games", before the deeper "Chess" of the
  // first prompt; "Late" after "Extra detail", the last heading it met.
  ASSERT_TRUE(write_custom_prompt(
      folder, *second,
      {Part{std::nullopt, "## Games\nTheirs.\n"}, Part{std::nullopt, "### Go\nD.\n"},
       Part{std::nullopt, "## Extra detail\nE.\n"}, Part{std::nullopt, "## Late\nF.\n"}}));
  // Headings added by the first prompt also serve as anchors for the second: "Extra detail" comes
  // from the first, and "Late" is placed after it.
  const auto all = titles(candidate_prompt_parts(folder, false));
  const auto games = std::ranges::find(all, "Games");
  ASSERT_NE(games, all.end());
  EXPECT_EQ(std::vector<std::string>(games, std::min(games + 3, all.end())),
            (std::vector<std::string>{"Games", "Go", "Chess"}));
  const auto extra = std::ranges::find(all, "Extra");
  ASSERT_NE(extra, all.end());
  EXPECT_EQ(std::vector<std::string>(extra, std::min(extra + 3, all.end())),
            (std::vector<std::string>{"Extra", "Extra detail", "Late"}));
  // "Games" and "Extra detail" stand in both custom prompts, yet each is listed once.
  for (const char* title : {"Games", "Go", "Chess", "Extra", "Extra detail", "Late"})
    EXPECT_EQ(std::ranges::count(all, title), 1) << title;
}

}  // namespace
}  // namespace doskel::core::prompts
