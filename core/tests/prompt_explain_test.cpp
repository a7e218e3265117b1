/*
 * Checks the two texts composed for explaining an app: the instructions, which carry a language
 * code, and the listing, which numbers the lines of the app's HTML. Expected strings are spelled
 * out to the character, so a change of wording or spacing in either composer has to be repeated
 * here.
 */
#include "core/prompts/explain_prompt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace doskel::core::prompts {
namespace {

// The code is trimmed before it is quoted; a missing, empty or blank one falls back to "en".
TEST(ComposeExplainPrompt, NamesTheTrimmedCodeOrEnglish) {
  struct Case {
    std::optional<std::string_view> code;
    std::string quoted;
  };
  const Case cases[] = {{"de", "\"de\""},
                        {"  fr-ca \n", "\"fr-ca\""},
                        {" \t ", "\"en\""},
                        {"", "\"en\""},
                        {std::nullopt, "\"en\""}};
  for (const auto& c : cases) {
    const std::string prompt = compose_explain_prompt(c.code);
    EXPECT_NE(prompt.find("Write in the language whose code is " + c.quoted + ". Start"), std::string::npos)
        << prompt;
  }
  EXPECT_EQ(
      compose_explain_prompt("de-formal"),
      "You explain the code of a small web app to the person who made it, who may not be a programmer. "
      "Write in the language whose code is \"de-formal\". Start with two or three sentences on how the "
      "app works as a whole. Then walk through its parts in the order they appear, one short paragraph "
      "each, starting with the lines it covers in bold, like **Lines 12–40**, followed by what that part "
      "does and why. Name functions, elements and settings in `backticks`. Plain paragraphs only: no "
      "headings, no lists, no tables, no code blocks. Keep it under 600 words.");
}

TEST(ComposeAppListing, NumbersEveryLineInsideAFence) {
  // Numbers are right-aligned in five columns and followed by two spaces. Quotes inside the
  // request are copied without escaping.
  EXPECT_EQ(compose_app_listing("Timer", "a \"kitchen\" timer", "<p>\n</p>"),
            "App: \"Timer\", made from the request \"a \"kitchen\" timer\".\n\n"
            "Its HTML, each line numbered:\n\n```\n    1  <p>\n    2  </p>\n```");
  // A final line feed ends the last line and starts none; a carriage
  // return before a line feed goes with it.
  EXPECT_EQ(
      compose_app_listing("T", "r", "a\n"),
      "App: \"T\", made from the request \"r\".\n\nIts HTML, each line numbered:\n\n```\n    1  a\n```");
  // The blank middle line keeps its own number, so the numbering matches the source.
  EXPECT_TRUE(compose_app_listing("T", "r", "<p>\r\n\r\n</p>\r\n")
                  .ends_with("```\n    1  <p>\n    2  \n    3  </p>\n```"));
  // A carriage return without a line feed doesn't end a line.
  EXPECT_TRUE(compose_app_listing("T", "r", "a\rb").ends_with("```\n    1  a\rb\n```"));
  // An empty page still lists one empty line.
  EXPECT_TRUE(compose_app_listing("T", "r", "").ends_with("```\n    1  \n```"));
}

TEST(ComposeAppListing, CutsLongPagesAndFillsTheNumberField) {
  // One byte over the limit of 60,000: the rest is dropped, and the notice with the number of
  // dropped bytes takes a numbered line of its own.
  const std::string html(60'001, 'x');
  const std::string listing = compose_app_listing("T", "r", html);
  EXPECT_TRUE(listing.ends_with("\n    2  …[truncated 1 bytes]\n```")) << listing.substr(listing.size() - 80);
  EXPECT_NE(listing.find("    1  " + std::string(60'000, 'x') + "\n"), std::string::npos);

  // Each line feed ends one empty line, giving 29,999 lines. At 29,999 bytes the page stays uncut,
  // and the five digits fill the number field with no space before them.
  const std::string lines(29'999, '\n');
  const std::string numbered = compose_app_listing("T", "r", lines);
  EXPECT_TRUE(numbered.ends_with("\n29998  \n29999  \n```"));
}

}  // namespace
}  // namespace doskel::core::prompts
