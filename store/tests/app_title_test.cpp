/*
 * Checks how a title is cut down to one clean line, and which source supplies the title shown when
 * the stored one is blank.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/text/app_title.hpp"

namespace doskel::store {
namespace {

// Eighty characters pass unchanged; the 81st is replaced by an ellipsis. Text stops at the first
// tag, so "<b>Bold</b>" gives an empty title.
TEST(AppTitle, OneLineTitleTable) {
  const std::string eighty(80, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"First line\nsecond", "First line"},
      {"  \"My    App\"  ", "My App"},
      {eighty, eighty},
      {eighty + "y", eighty + "\xE2\x80\xA6"},
      {"<b>Bold</b>", ""},
      {"Tip <b>x</b>", "Tip"},
  };
  for (const auto& c : cases) EXPECT_EQ(one_line_title(c.in), c.out) << c.in;
}

TEST(AppTitle, DisplayTitleFallsBackFromTitleToPageToFirstRequest) {
  EXPECT_EQ(app_display_title("  ", "<html><TITLE>Page title</TITLE>", "a \xE2\x86\x92 b"), "Page title");
  EXPECT_EQ(app_display_title("", "<p>no title</p>", "first \xE2\x86\x92 second"), "first");
  EXPECT_EQ(app_display_title("Given", "<title>Page</title>", "req"), "Given");
  EXPECT_EQ(app_display_title("", "", ""), "");
}

}  // namespace
}  // namespace doskel::store
