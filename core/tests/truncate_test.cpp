#include "core/text/truncate.hpp"

#include <gtest/gtest.h>

namespace doskel::core {

TEST(TruncateWithNote, KeepsShortTextsAndCutsLongOnesOnCharacterBoundaries) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  const Case cases[] = {
      {"hello", 5, "hello"},
      {"hello", 10, "hello"},
      {"hello world", 5, "hello\n…[truncated 6 bytes]"},
      {"", 0, ""},
      // "é" is two bytes: a limit inside it keeps the character out whole.
      {"aé", 2, "a\n…[truncated 2 bytes]"},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_with_note(c.text, c.limit), c.expected) << c.text;
}

}  // namespace doskel::core
