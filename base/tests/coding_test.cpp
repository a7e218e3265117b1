// ASCII case, hex, percent coding and base64: the edges where the copies
// these replaced used to differ.
#include <gtest/gtest.h>

#include "base/text/ascii.hpp"
#include "base/text/base64.hpp"
#include "base/text/hex.hpp"
#include "base/text/percent.hpp"

namespace doskel {
namespace {

TEST(AsciiCase, OnlyAsciiLettersChange) {
  EXPECT_EQ(ascii_lower("Content-TYPE: Ä"), "content-type: Ä");
  EXPECT_EQ(ascii_upper("post é"), "POST é");
  EXPECT_TRUE(ascii_iequals("Expect", "eXPECT"));
  EXPECT_FALSE(ascii_iequals("Expect", "Expects"));
  EXPECT_FALSE(ascii_iequals("\xC3\x84", "\xC3\xA4"));  // Ä and ä are not ASCII
  EXPECT_TRUE(ascii_istarts_with("Text/Event-Stream; charset=utf-8", "text/event-stream"));
  EXPECT_FALSE(ascii_istarts_with("text", "text/"));
}

// The two white-space sets differ only in vertical tab and form feed; no
// byte of UTF-8 outside ASCII is white space in either.
TEST(AsciiSpace, TwoSetsAndNothingBeyondAscii) {
  for (const char c : {' ', '\t', '\n', '\r'}) {
    EXPECT_TRUE(ascii_is_space(c)) << int(c);
    EXPECT_TRUE(json_is_space(c)) << int(c);
  }
  for (const char c : {'\v', '\f'}) {
    EXPECT_TRUE(ascii_is_space(c)) << int(c);
    EXPECT_FALSE(json_is_space(c)) << int(c);
  }
  for (const char c : {'\0', '\x08', '\x0e', '\x1f', 'a', '\x85', '\xa0'}) {
    EXPECT_FALSE(ascii_is_space(c)) << int(c);
    EXPECT_FALSE(json_is_space(c)) << int(c);
  }
  static_assert(trim_ascii_space("\v\f x y\r\n") == "x y");
}

TEST(Hex, RoundTripsAndRefusesWhatIsNotHex) {
  EXPECT_EQ(hex_encode(std::string("\x00\x7f\xff", 3)), "007fff");
  EXPECT_EQ(hex_decode("007FfF"), std::string("\x00\x7f\xff", 3));
  for (const char* bad : {"0", "0g", "abc", " 00"}) EXPECT_EQ(hex_decode(bad), std::nullopt) << bad;
  EXPECT_EQ(hex_decode(""), "");
}

TEST(Percent, EachCallerNamesWhatStaysPlain) {
  EXPECT_EQ(percent_encode("a b/~é"), "a%20b%2F~%C3%A9");
  EXPECT_EQ(percent_encode("a b/~", ""), "a%20b%2F%7E");
  EXPECT_EQ(percent_encode("/x y.db", "/._~-"), "/x%20y.db");
  // A "%" without two hex digits after it stays as it is.
  EXPECT_EQ(percent_decode("%41%4a%zz%4%"), "AJ%zz%4%");
  EXPECT_EQ(percent_decode(percent_encode("\xff\x01 ü")), "\xff\x01 ü");
}

TEST(Base64, PaddingIsRequiredUnlessAllowedToBeLeftOff) {
  EXPECT_EQ(decode_base64("aGk="), "hi");
  EXPECT_EQ(decode_base64("aGk"), std::nullopt);
  EXPECT_EQ(decode_base64("aGk", Base64Padding::optional), "hi");
  EXPECT_EQ(decode_base64("aGk=", Base64Padding::optional), "hi");
  EXPECT_EQ(decode_base64("aGl=", Base64Padding::optional), std::nullopt);  // stray bits
  EXPECT_EQ(decode_base64("aG k=", Base64Padding::optional), std::nullopt);
}

}  // namespace
}  // namespace doskel
