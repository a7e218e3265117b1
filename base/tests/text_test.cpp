#include <gtest/gtest.h>

#include <string>

#include "base/text/ascii.hpp"
#include "base/text/base64.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel {
namespace {

const std::string kBad = "\xEF\xBF\xBD";

TEST(Utf8, InvalidInputBecomesOneReplacementPerMaximalSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      // A lead byte whose second byte is out of range stands alone, and each
      // stray continuation byte is its own fault.
      {"\xE0\x80\x80", kBad + kBad + kBad},
      // A truncated three-byte sequence is one fault.
      {"a\xE2\x82", "a" + kBad},
      {"\xED\xA0\x80", kBad + kBad + kBad},             // a surrogate
      {"\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},  // past U+10FFFF
      {"\xC0\xAF", kBad + kBad},                        // overlong
      {"x\xFFy", "x" + kBad + "y"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out) << c.in;
    EXPECT_EQ(utf8_encode(utf8_decode_lossy(c.in)), c.out) << c.in;
  }
}

TEST(Utf8, CountsAndTrimsByCharacters) {
  EXPECT_EQ(utf8_prefix("\xC3\xA9t\xC3\xA9", 2), "\xC3\xA9t");
  EXPECT_EQ(utf8_prefix("ab", 5), "ab");
  EXPECT_EQ(trim_unicode_space("\xE3\x80\x80 text\xC2\xA0\n"), "text");
  EXPECT_EQ(trim_unicode_space_start("  a "), "a ");
  EXPECT_EQ(trim_ascii_space("\t\xC2\xA0x \r\n"), "\xC2\xA0x");
  EXPECT_TRUE(utf8_is_blank(" \xE2\x80\xA8"));
  EXPECT_FALSE(utf8_is_blank(" \xFF"));
}

TEST(TextCase, FullLowerCaseMapping) {
  EXPECT_EQ(unicode_lower("\xC4\xB0"), "i\xCC\x87");                 // İ becomes two characters
  EXPECT_EQ(unicode_lower("\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCF\x82");  // final sigma
  EXPECT_EQ(unicode_lower("a\xFF"), std::nullopt);
  // ASCII and other characters mixed: each run lowered as the whole text
  // would be, the final sigma included when the letters around it are ASCII.
  const std::pair<std::string, std::string> mixed[] = {
      {"", ""},
      {"Hello WORLD 42!", "hello world 42!"},
      {"\xC3\x89T\xC3\x89 M\xC3\xA9t\xC3\xA9o", "\xC3\xA9t\xC3\xA9 m\xC3\xA9t\xC3\xA9o"},
      {"Timer \xE2\x86\x92 Make It BLUE", "timer \xE2\x86\x92 make it blue"},
      {"\xC4\xB0STANBUL", "i\xCC\x87stanbul"},
      {"STRA\xC3\x9F"
       "E",
       "stra\xC3\x9F"
       "e"},
      {"A\xCE\xA3", "a\xCF\x82"},      // final: a letter before, none after
      {"A\xCE\xA3 B", "a\xCF\x82 b"},  // final: a space is no part of the word
      {"A\xCE\xA3"
       "B",
       "a\xCF\x83"
       "b"},
      {"\xCE\xA3 x", "\xCF\x83 x"},  // no letter before
  };
  for (const auto& [text, lowered] : mixed) EXPECT_EQ(unicode_lower(text), lowered) << text;
  EXPECT_EQ(unicode_lower_lossy("A\xFF"), "a" + kBad);
}

}  // namespace
}  // namespace doskel

TEST(Base64, EncodesWithPadding) {
  EXPECT_EQ(doskel::encode_base64(""), "");
  EXPECT_EQ(doskel::encode_base64("f"), "Zg==");
  EXPECT_EQ(doskel::encode_base64("fo"), "Zm8=");
  EXPECT_EQ(doskel::encode_base64("foo"), "Zm9v");
  EXPECT_EQ(doskel::encode_base64("\xff\xfe\xfd"), "//79");
}
