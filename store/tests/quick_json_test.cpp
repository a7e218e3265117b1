#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "store/store/records/account.hpp"
#include "store/store/records/quick_json.hpp"

namespace doskel::store {
namespace {

// The same kinds and values all the way down, keys in order, and -0.0 told
// from 0.0.
bool same_json(const ojson& a, const ojson& b) {
  if (a.type() != b.type()) return false;
  if (a.is_number_float())
    return a.get<double>() == b.get<double>() &&
           std::signbit(a.get<double>()) == std::signbit(b.get<double>());
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!same_json(a[i], b[i])) return false;
    return true;
  }
  if (a.is_object()) {
    const auto& x = a.get_ref<const ojson::object_t&>();
    const auto& y = b.get_ref<const ojson::object_t&>();
    if (x.size() != y.size()) return false;
    for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j)
      if (i->first != j->first || !same_json(i->second, j->second)) return false;
    return true;
  }
  return a == b;
}

TEST(QuickJson, ReadsWhatTheGeneralParserReadsWithTheSameKinds) {
  const std::string texts[] = {
      R"(0)",
      R"(-0)",
      R"( 42 )",
      R"(-7)",
      R"(18446744073709551615)",
      R"(-9223372036854775808)",
      R"(9223372036854775808)",
      R"(-0.0)",
      R"([1.5, 2.5e+3, 1E-5, 1e300, 0.1, 5e-324, 123456789.123456789e-3])",
      R"("plain")",
      R"("q\" b\\ s\/ \b\f\n\r\t")",
      R"("\u00e9\u00E9 \ud83d\ude00 \u0000 \u007f")",
      "\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x82\xAC\x7F\"",
      "\"a\xC3\xA9\\n\xC3\xA9z\"",
      R"({})",
      R"([])",
      R"("")",
      " \t\r\n{ \"b\" : [ true , false , null ] , \"a\" : { \"c\" : [ [ ] , { } ] } } \n",
      R"([{"id":1,"title":"App 0","public":null,"x":[-1,2.0]},{"id":2}])",
      std::string(128, '[') + std::string(128, ']'),
  };
  for (const std::string& text : texts) {
    const auto quick = read_json_quickly(text, kAnswerDepthLimit);
    ASSERT_TRUE(quick) << text;
    EXPECT_TRUE(same_json(*quick, ojson::parse(text))) << text << "\n  read: " << quick->dump();
  }
}

TEST(QuickJson, KeepsARepeatedKeyTwiceInItsPlace) {
  const auto quick = read_json_quickly(R"({"a":1,"b":2,"a":{"c":3,"c":4}})", kAnswerDepthLimit);
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->size(), 3u);
  std::string keys;
  for (const auto& [key, value] : quick->items()) keys += key;
  EXPECT_EQ(keys, "aba");
  EXPECT_EQ(quick->back().size(), 2u);
}

// Whatever it leaves, the general parser reads as before: the same value or
// the same error.
TEST(QuickJson, LeavesBrokenAndUnusualTextToTheGeneralParser) {
  const std::string texts[] = {
      "",
      " ",
      "\xEF\xBB\xBF[1]",
      "01",
      "-",
      "1.",
      "1.e5",
      "1e",
      "+1",
      "[1,]",
      R"({"a":1,})",
      R"({"a" 1})",
      R"({a:1})",
      "tru",
      "nul",
      "[1 2]",
      "1 2",
      R"("\x")",
      "\"\x01\"",
      "\"a",
      "\"\xC3\"",
      "\"\xED\xA0\x80\"",
      "\"\xC0\xAF\"",
      "\"\xF4\x90\x80\x80\"",
      R"("\ud800")",
      R"("\ud800\u0041")",
      R"("\udc00")",
      R"("\u12")",
      "1e400",
      "1e-400",
      "18446744073709551616",
      "-9223372036854775809",
      std::string(129, '[') + std::string(129, ']'),
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(read_json_quickly(text, kAnswerDepthLimit)) << text;
    const auto reference = ojson::parse(text, nullptr, false);
    const auto read = parse_answer(text);
    if (text.starts_with("[[[")) {
      EXPECT_FALSE(read) << "nested past the limit";
    } else if (reference.is_discarded()) {
      EXPECT_FALSE(read) << text;
    } else {
      ASSERT_TRUE(read) << text << ": " << read.error().message;
      EXPECT_TRUE(same_json(*read, reference)) << text;
    }
  }
}

}  // namespace
}  // namespace doskel::store
