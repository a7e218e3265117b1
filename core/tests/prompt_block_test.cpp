/*
 * Runs the prompt block parsers on small literal texts and compares whole results, mostly through
 * tables of input and expected value. The tests go from single lines (headings, markers, tool
 * patterns) to whole blocks (parsing, stripping, heading offsets, summaries). Tests on whole
 * blocks build their input with parse_prompt_block or plain strings, so no test shares state or
 * depends on order.
 */
#include "core/prompts/prompt_block.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace doskel::core::prompts {
namespace {

// A real space must follow the hashes, so a tab fails, while a line that ends right after them
// gives an empty title. Trailing spaces and a carriage return are dropped from the title, which
// lets CRLF texts parse alike.
TEST(ParseMarkdownHeading, AcceptsOneToSixHashesFollowedBySpaceOrEnd) {
  struct Case {
    std::string line;
    std::optional<Heading> expected;
  };
  const Case cases[] = {
      {"# Word", Heading{1, "Word"}},    {"###", Heading{3, ""}},     {"## Games  \r", Heading{2, "Games"}},
      {"###### Six", Heading{6, "Six"}}, {"#word", std::nullopt},     {"#\tTab", std::nullopt},
      {" # Indented", std::nullopt},     {"####### x", std::nullopt}, {"", std::nullopt},
      {"Plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_markdown_heading(c.line), c.expected) << c.line;
}

// An empty PromptMarker and nullopt mean different things. One known lower-case key is enough for
// a marker, even if its value is empty or sets nothing, as with "mode: manual"; without one the
// line is an ordinary comment. A repeated key adds to the list, so "tools: a; tools: b" gives
// both. In "<!-->" the opening and closing signs would overlap, so it must not count as a comment.
TEST(ParseMarkerComment, ReadsKnownKeysAndRejectsEverythingElse) {
  struct Case {
    std::string line;
    std::optional<PromptMarker> expected;
  };
  const Case cases[] = {
      {"<!-- tools: sqlite_*, postgres_*, sqlserver_*, database_exists, convert_datafile_to_db -->",
       PromptMarker{{"sqlite_*", "postgres_*", "sqlserver_*", "database_exists", "convert_datafile_to_db"}}},
      {"  <!-- tools: a, b; mode: auto, other; screen: windows -->  ", PromptMarker{{"a", "b"}, true, true}},
      {"<!-- tools: a; tools: b -->", PromptMarker{{"a", "b"}}},
      {"<!-- tools: -->", PromptMarker{}},
      {"<!-- tools: , ,  -->", PromptMarker{}},
      {"<!-- when: always -->", PromptMarker{}},
      {"<!-- mode: manual -->", PromptMarker{}},
      {"<!-- screen: window -->", PromptMarker{}},
      {"<!-- Tools: a -->", std::nullopt},
      {"<!-- colour: red; size: big -->", std::nullopt},
      {"<!-- tools a -->", std::nullopt},
      {"<!---->", std::nullopt},
      {"<!-- -->", std::nullopt},
      {"<!-->", std::nullopt},
      {"tools: a", std::nullopt},
      {"<!-- tools: a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_marker_comment(c.line), c.expected) << c.line;
}

TEST(ToolMatchesPatterns, StarMatchesPrefixesOtherPatternsWholeNames) {
  const std::vector<std::string> email = {"email_*"};
  // The part before the star must match in full, underscore included, which is why "email" alone
  // fails. A lone star has an empty prefix and so matches even an empty name.
  EXPECT_TRUE(tool_matches_patterns(email, "email_send"));
  EXPECT_FALSE(tool_matches_patterns(email, "email"));
  const std::vector<std::string> star = {"*"};
  EXPECT_TRUE(tool_matches_patterns(star, "anything"));
  EXPECT_TRUE(tool_matches_patterns(star, ""));
  const std::vector<std::string> exact = {"run_command"};
  EXPECT_TRUE(tool_matches_patterns(exact, "run_command"));
  EXPECT_FALSE(tool_matches_patterns(exact, "run_commands"));
  EXPECT_FALSE(tool_matches_patterns({}, "run_command"));
}

// Both questions answer false for a block whose marker lists no tools, so callers can't read "none
// offered" as false only when a tool was found.
TEST(BlockToolTests, JudgeOnlyBlocksWhoseMarkerListsTools) {
  const auto databases =
      *parse_prompt_block("# Databases\n<!-- tools: sqlite_*, database_exists -->\nBody\n");
  const auto mode_only = *parse_prompt_block("## Games\n<!-- mode: auto -->\nBody\n");
  const auto plain = *parse_prompt_block("# Plain\nBody\n");
  const std::vector<std::string> sqlite = {"render_ui", "sqlite_query"};
  const std::vector<std::string> other = {"render_ui", "split_ui"};
  const std::vector<std::string> none;

  EXPECT_FALSE(block_tools_none_offered(databases, sqlite));
  EXPECT_TRUE(block_tools_none_offered(databases, other));
  // An empty offer counts as none offered, as long as the block lists tools.
  EXPECT_TRUE(block_tools_none_offered(databases, none));
  EXPECT_FALSE(block_tools_none_offered(mode_only, other));
  EXPECT_FALSE(block_tools_none_offered(plain, other));

  // A match in either of the two lists is enough: "sqlite_query" fits "sqlite_*" whichever side it
  // stands on.
  EXPECT_TRUE(block_tools_any_listed(databases, none, sqlite));
  EXPECT_TRUE(block_tools_any_listed(databases, sqlite, none));
  EXPECT_FALSE(block_tools_any_listed(databases, other, other));
  EXPECT_FALSE(block_tools_any_listed(mode_only, sqlite, sqlite));
  EXPECT_FALSE(block_tools_any_listed(plain, sqlite, sqlite));
}

TEST(ParsePromptBlock, ReadsTheMarkerFromLineTwoOnly) {
  // Without its marker line this text has 24 bytes, and "é" takes two of them, so the expected
  // count is 23 characters.
  const auto block = parse_prompt_block("# Stored files\n<!-- tools: vfile_* -->\n\nBody é\n");
  ASSERT_TRUE(block);
  EXPECT_EQ(block->title, "Stored files");
  EXPECT_EQ(block->level, 1);
  ASSERT_TRUE(block->marker);
  EXPECT_EQ(block->marker->tools, std::vector<std::string>{"vfile_*"});
  // Characters, not bytes, of the text without its marker line.
  EXPECT_EQ(block->chars, std::string_view("# Stored files\n\nBody é\n").size() - 1);

  // The blank line moves the marker to line three: parsing ignores it there, yet stripping still
  // removes it together with its line feed.
  const std::string late = "## Late\n\n<!-- tools: split_ui -->\nBody\n";
  const auto late_block = parse_prompt_block(late);
  ASSERT_TRUE(late_block);
  EXPECT_FALSE(late_block->marker);
  EXPECT_EQ(strip_marker_comments(late), "## Late\n\nBody\n");

  EXPECT_FALSE(parse_prompt_block("Intro without heading\n"));
  EXPECT_FALSE(parse_prompt_block(""));
  const auto heading_only = parse_prompt_block("# Only");
  ASSERT_TRUE(heading_only);
  EXPECT_FALSE(heading_only->marker);
}

// Only marker lines outside a fence go. The same syntax inside the html fence is sample code and
// must survive.
TEST(StripMarkerComments, KeepsFencedLinesAndOrdinaryComments) {
  const std::string text =
      "# T\n<!-- tools: a -->\n\nText\n<!-- just a note -->\n```html\n<!-- tools: b -->\n# not a "
      "heading\n```\n"
      "<!-- mode: auto -->\nEnd";
  EXPECT_EQ(strip_marker_comments(text),
            "# T\n\nText\n<!-- just a note -->\n```html\n<!-- tools: b -->\n# not a heading\n```\nEnd");
}

TEST(BlockHeadings, SkipFencedCodeAndGiveByteOffsets) {
  // The second offset adds up from 7 bytes for "# One" with CRLF, 5 for "Text", 6 for the indented
  // fence, 10 for the fenced heading and 4 for the closing fence: 32.
  const std::string text = "# One\r\nText\n  ```\n## Fenced\n```\n### Three\n#nope\n";
  const std::vector<HeadingPosition> expected = {{0, 1}, {32, 3}};
  EXPECT_EQ(block_headings(text), expected);
  EXPECT_EQ(heading_title_at(text, 0), "One");
  EXPECT_EQ(heading_title_at(text, 32), "Three");
  // Offset 7 starts the line "Text", which is no heading, and 1000 lies past the end; both give
  // nullopt.
  EXPECT_EQ(heading_title_at(text, 7), std::nullopt);
  EXPECT_EQ(heading_title_at(text, 1000), std::nullopt);

  EXPECT_EQ(block_heading_info(text), std::make_pair(std::optional<std::string>("One"), 1));
  // Only a heading on the first line counts here, unlike in block_headings; otherwise the level is
  // 0.
  EXPECT_EQ(block_heading_info("Intro\n# Later\n"), std::make_pair(std::optional<std::string>(), 0));
  EXPECT_EQ(block_heading_info("```\n# Fenced\n```\n"), std::make_pair(std::optional<std::string>(), 0));
}

TEST(BlockSummary, TakesTheFirstParagraphAndCutsAtThreeHundredCharacters) {
  // Backticks are dropped, the indent is trimmed and the line break inside the paragraph becomes a
  // space.
  EXPECT_EQ(block_summary("# T\n<!-- tools: a -->\n\n  Uses `split_ui`\nto add windows.\n\nSecond.\n"),
            "Uses split_ui to add windows.");
  // A heading ends the paragraph even without a blank line before it.
  EXPECT_EQ(block_summary("# T\nFirst line\n## Next\nmore\n"), "First line");
  EXPECT_EQ(block_summary("# T\n"), "");

  // "é" is two bytes: the cut counts characters and never splits one.
  const std::string exact(300, 'x');
  EXPECT_EQ(block_summary("# T\n\n" + exact + "\n"), exact);
  // 301 characters make 602 bytes. The cut keeps 300 of them and adds the ellipsis on top, so a
  // cut summary is 301 characters long.
  std::string longer;
  for (int i = 0; i < 301; ++i) longer += "é";
  std::string expected;
  for (int i = 0; i < 300; ++i) expected += "é";
  EXPECT_EQ(block_summary("# T\n\n" + longer + "\n"), expected + "…");
}

}  // namespace
}  // namespace doskel::core::prompts
