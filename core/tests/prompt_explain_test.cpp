#include "core/prompts/explain_prompt.hpp"

#include <gtest/gtest.h>

#include <string>

namespace doskel::core::prompts {
namespace {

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
    EXPECT_NE(prompt.find("language with the code " + c.quoted), std::string::npos) << prompt;
  }
  const std::string prompt = compose_explain_prompt("en");
  EXPECT_NE(prompt.find("**Lines 12–40**"), std::string::npos);
  EXPECT_NE(prompt.find("600 words"), std::string::npos);
  EXPECT_EQ(prompt.find('\n'), std::string::npos);
}

TEST(ComposeAppListing, NumbersEveryLineInsideAFence) {
  EXPECT_EQ(compose_app_listing("Timer", "a \"kitchen\" timer", "<p>\n</p>"),
            "App: \"Timer\", made from the request \"a \"kitchen\" timer\".\n\n"
            "Its HTML, each line numbered:\n\n```\n    1  <p>\n    2  </p>\n```");
  EXPECT_EQ(compose_app_listing("T", "r", "a\n"),
            "App: \"T\", made from the request \"r\".\n\nIts HTML, each line numbered:\n\n```\n    1  a\n    "
            "2  \n```");
  EXPECT_TRUE(compose_app_listing("T", "r", "").ends_with("```\n    1  \n```"));
}

TEST(ComposeAppListing, CutsLongPagesAndFillsTheNumberField) {
  const std::string html(60'001, 'x');
  const std::string listing = compose_app_listing("T", "r", html);
  EXPECT_TRUE(listing.ends_with("\n    2  …[truncated 1 bytes]\n```")) << listing.substr(listing.size() - 80);
  EXPECT_NE(listing.find("    1  " + std::string(60'000, 'x') + "\n"), std::string::npos);

  const std::string lines(29'999, '\n');
  const std::string numbered = compose_app_listing("T", "r", lines);
  EXPECT_NE(numbered.find("\n29999  \n30000  \n```"), std::string::npos);
}

}  // namespace
}  // namespace doskel::core::prompts
