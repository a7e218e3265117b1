#include "core/publishing/shared/shared_collections.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/appfile/app_file.hpp"

namespace doskel::core::publishing {
namespace {

using ojson = nlohmann::ordered_json;

std::string block(const std::string& json) {
  return "<p>x</p><script type=\"application/json\" id=\"doskel-shared\">" + json + "</script>";
}

std::string error_of(const std::string& page) {
  const auto value = parse_shared_collections(page);
  if (!value) return "no value";
  return value->contains("error") ? value->at("error").get<std::string>() : "ok: " + value->dump();
}

TEST(SharedCollections, TheBlockIsFoundOnlyInsideAScriptTag) {
  const struct {
    const char* name;
    std::string page;
    bool found;
  } cases[] = {
      {"no id", "<script>{\"a\":{}}</script>", false},
      {"capital attribute", R"(<SCRIPT ID="DOSKEL-SHARED">{"Notes":{}}</SCRIPT>)", true},
      {"single quotes", "<script id='doskel-shared'>{\"a\":{}}</script>", true},
      {"no quotes", "<script id=doskel-shared>{\"a\":{}}</script>", true},
      {"on another element", R"(<div id="doskel-shared">{"a":{}}</div><script></script>)", false},
      {"after another tag's >", R"(<script></script><p id="doskel-shared">{"a":{}}</p></script>)", false},
      {"no closing tag", R"(<script id="doskel-shared">{"a":{}})", false},
      {"opening tag not closed", R"(<script id="doskel-shared")", false},
      // Only the first spelling that occurs anywhere counts.
      {"double quotes in a comment hide a real block",
       R"(<!-- id="doskel-shared" --><script id='doskel-shared'>{"a":{}}</script>)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_shared_collections(c.page).has_value(), c.found) << c.name;
  // The content is read with its own case.
  EXPECT_EQ(
      error_of(cases[1].page),
      R"(ok: {"collections":{"Notes":{"write":"visitors","read":"private","perVisitor":10,"max":500}}})");
}

TEST(SharedCollections, AnAppFileIsSearchedBehindItsHeader) {
  const std::string page = "<p>no block</p>";
  const std::string file =
      core::appfile::write_app_file({"T", "make <script id=doskel-shared>{}</script>", ""}, page);
  ASSERT_NE(file.find("id=doskel-shared"), std::string::npos);
  EXPECT_FALSE(parse_shared_collections(file));
  EXPECT_EQ(error_of("\xEF\xBB\xBF" + core::appfile::write_app_file({"T", "p", ""}, block("{\"a\":{}}"))),
            R"(ok: {"collections":{"a":{"write":"visitors","read":"private","perVisitor":10,"max":500}}})");
}

TEST(SharedCollections, FaultsOfTheJsonNameTheirPlace) {
  const std::string prefix = "The doskel-shared block is not valid: ";
  const struct {
    std::string json;
    std::string fault;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 1"},
      {"  \n ", "EOF while parsing a value at line 2 column 2"},
      {"[]", "invalid type: sequence, expected a map of collections at line 1 column 1"},
      {R"({"a":{"perVisitor":10.0}})",
       "invalid type: floating point `10.0`, expected u32 at line 1 column 20"},
      {R"({"a":{"max":1e2}})", "invalid type: floating point `1e2`, expected u32 at line 1 column 13"},
      {R"({"a":{"max":-1}})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"({"a":{"max":4294967296}})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 13"},
      {R"({"a":{"max":"5"}})", "invalid type: string, expected u32 at line 1 column 13"},
      {"{\"a\":{\n  \"write\": \"Owner\"}}",
       "unknown variant `Owner`, expected one of `owner`, `visitors`, `members` at line 2 column 12"},
      {R"({"a":{"read":true}})", "invalid type: boolean, expected a string at line 1 column 14"},
      {R"({"a":{"owner":1}})",
       "unknown field `owner`, expected one of `write`, `read`, `perVisitor`, `max` at line 1 column 7"},
      {"{\"a\":{\"max\":5,\n\"max\":6}}", "duplicate field `max` at line 2 column 1"},
      {R"({"a":null})", "invalid type: null, expected a collection's declaration at line 1 column 6"},
      {R"({"a":{}} x)", "trailing characters at line 1 column 10"},
      {R"({"a":{},})", "key must be a string at line 1 column 9"},
      {R"({"a":{"write":"owner")", "EOF while parsing an object at line 1 column 22"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(block(c.json)), prefix + c.fault) << c.json;
}

TEST(SharedCollections, RulesAreCheckedInNameOrder) {
  std::string eleven = "{";
  for (int i = 0; i < 11; ++i) eleven += (i ? ",\"c" : "\"c") + std::to_string(i) + "\":{}";
  eleven += "}";
  const std::string long_name(41, 'n');
  const struct {
    std::string json;
    std::string error;
  } cases[] = {
      {"{}", "The doskel-shared block names no collections."},
      {eleven, "A page can have up to 10 shared collections."},
      {"{\"" + long_name + "\":{}}",
       "\u201C" + long_name + "\u201D is not a collection name: use letters, digits, _ and - (up to 40)."},
      {R"({"a b":{}})", "\u201Ca b\u201D is not a collection name: use letters, digits, _ and - (up to 40)."},
      {R"({"caf\u00e9":{}})",
       "\u201Ccaf\u00e9\u201D is not a collection name: use letters, digits, _ and - (up to 40)."},
      {R"({"x":{"read":"members","write":"visitors"}})",
       "\u201Cx\u201D: visitors cannot write what only members read."},
      // Members writing and reading still get no more than 100 each here.
      {R"({"m":{"read":"members","write":"members","perVisitor":500}})",
       "perVisitor of \u201Cm\u201D must be 1 to 100."},
      {R"({"p":{"perVisitor":101}})", "perVisitor of \u201Cp\u201D must be 1 to 100."},
      {R"({"p":{"perVisitor":0}})", "perVisitor of \u201Cp\u201D must be 1 to 100."},
      {R"({"b":{"perVisitor":0},"a":{"max":0}})", "max of \u201Ca\u201D must be 1 to 2000."},
      {R"({"a":{"max":2001}})", "max of \u201Ca\u201D must be 1 to 2000."},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(block(c.json)), c.error) << c.json;
}

TEST(SharedCollections, EveryFieldIsFilledAndTheLastDeclarationCounts) {
  const auto value = parse_shared_collections(
      block(R"({"slots":{"write":"owner"},"bookings":{"perVisitor":1,"read":null},)"
            R"("notes":{"max":1},"notes":{"write":"members","perVisitor":100,"max":2000}})"));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->dump(), R"({"collections":{)"
                           R"("bookings":{"write":"visitors","read":"private","perVisitor":1,"max":500},)"
                           R"("notes":{"write":"members","read":"private","perVisitor":100,"max":2000},)"
                           R"("slots":{"write":"owner","read":"public","perVisitor":10,"max":500}}})");
}

}  // namespace
}  // namespace doskel::core::publishing
