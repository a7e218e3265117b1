#include "base/text/toml.hpp"

#include <gtest/gtest.h>

#include <string>

namespace doskel {
namespace {

// Characters that are no whitespace, where whitespace may stand: a parse
// error naming the character, for those the shipped whitespace test never
// answered for (see base/text/toml.hpp) as for the others. Under the
// undefined-behaviour sanitizer (make test-asan) the shipped test stops here.
TEST(Toml, ALetterWhereWhitespaceMayStandIsAParseError) {
  for (const std::string letter :
       {"\xC4\x80", "\xC3\xB1", "\xD0\x96", "\xEF\xB8\x80", "\xEF\xBB\xBE", "\xE4\xB8\x80"}) {
    for (const std::string& text : {letter + " = 1\n", "a = 1" + letter + "\n", "[t" + letter + "]\n"}) {
      try {
        (void)toml::parse(text, std::string_view("x.toml"));
        ADD_FAILURE() << text << " was read";
      } catch (const toml::parse_error& error) {
        EXPECT_NE(std::string(error.description()).find(letter), std::string::npos) << error.description();
      }
    }
  }
}

TEST(Toml, UnicodeSpacesStayRefusedAndQuotedLettersStayText) {
  EXPECT_THROW((void)toml::parse(std::string_view("a =\xC2\xA0 1\n")), toml::parse_error);
  EXPECT_THROW((void)toml::parse(std::string_view("a = 1\xE3\x80\x80\n")), toml::parse_error);
  const toml::table table = toml::parse(std::string_view("\"\xC4\x80\" = \"\xEF\xB8\x80\"\n"));
  EXPECT_EQ(table["\xC4\x80"].value<std::string>(), "\xEF\xB8\x80");
}

}  // namespace
}  // namespace doskel
