#include "core/tools/page_in_answer.hpp"

#include <gtest/gtest.h>

namespace doskel::core {
namespace {

std::string loose_page(std::size_t body_bytes) {
  return "<div class=\"app\"><p>" + std::string(body_bytes, 'x') + "</p></div>";
}

TEST(PageInAnswer, FindsThePageOrNothing) {
  const std::string fenced_page = "<html><body>hello page</body></html>";
  const std::string big = loose_page(171);
  const std::string small = loose_page(170);
  ASSERT_EQ(big.size(), 201u);
  struct Case {
    std::string name;
    std::string text;
    std::optional<PageInAnswer> expected;
  };
  const std::vector<Case> cases{
      {"capital fence", "Here it is.\n```HTML\n" + fenced_page + "\n```\nEnjoy.  ",
       PageInAnswer{fenced_page, "Here it is.\n\nEnjoy."}},
      {"unclosed fence", "Here:\n```html\n" + fenced_page + "\n", std::nullopt},
      {"fence on the last line", "Here:\n" + fenced_page + "\n```html", std::nullopt},
      {"fenced page of 20 bytes", "```html\n<p>twelve bytes!</p>\n```", std::nullopt},
      {"fenced page of 21 bytes", "```html\n<p>thirteen bytes</p>\n```",
       PageInAnswer{"<p>thirteen bytes</p>", ""}},
      {"capital doctype however short", "  \n<!DOCTYPE HTML><p>x  \n",
       PageInAnswer{"<!DOCTYPE HTML><p>x", ""}},
      {"div page after words", "Your app:\n  " + big + "\n", PageInAnswer{big, "Your app:"}},
      {"div page too short", "Your app:\n" + small + "  ", std::nullopt},
      {"div page not ending in >", "Your app:\n" + big + " done", std::nullopt},
      {"div page without a closing tag", "Your app:\n<div>" + std::string(250, 'y') + "<br>", std::nullopt},
      {"page runs from the first marker line", "Intro\n\t<style>x</style>\n" + big,
       PageInAnswer{"<style>x</style>\n" + big, "Intro"}},
      {"marker mid-line", "See <div> below\n" + std::string(300, 'z') + "</p>", std::nullopt},
      {"plain answer", "Just words.", std::nullopt},
  };
  for (const auto& [name, text, expected] : cases) {
    const auto got = extract_page_from_text(text);
    ASSERT_EQ(got.has_value(), expected.has_value()) << name;
    if (!got) continue;
    EXPECT_EQ(got->page, expected->page) << name;
    EXPECT_EQ(got->rest, expected->rest) << name;
  }
}

}  // namespace
}  // namespace doskel::core
