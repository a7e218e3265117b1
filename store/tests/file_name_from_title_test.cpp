/*
 * Checks that a title becomes a file name by turning other signs into single spaces, as in `Sales
 * / Q1` to `Sales Q1`, and trimming the ends. A title with nothing usable left, such as `?!./\`,
 * yields the fallback passed as second argument.
 */
#include "store/text/file_name_from_title.hpp"

#include <gtest/gtest.h>

#include <string>

namespace doskel::store {
namespace {

TEST(FileNameFromTitle, KeepsLettersDigitsOfAnyScript) {
  struct Case {
    std::string title;
    std::string expected;
  } cases[] = {
      {"Sales / Q1", "Sales Q1"},
      {"../etc/passwd", "etc passwd"},
      {"  Budget_2025 - draft!  ", "Budget_2025 - draft"},
      {"Übersicht für 東京 ٣", "Übersicht für 東京 ٣"},
      {"?!./\\", "Doskel app"},
      {"", "Doskel app"},
      // 60 characters at most; the cut may leave a trailing space.
      {std::string(59, 'a') + " b", std::string(59, 'a') + " "},
      {std::string(70, 'e'), std::string(60, 'e')},
  };
  for (const auto& c : cases) EXPECT_EQ(file_name_from_title(c.title, "Doskel app"), c.expected) << c.title;
}

}  // namespace
}  // namespace doskel::store
