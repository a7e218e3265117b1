/*
 * Checks how a comparison of two runs, manual and automatic, is turned into data, a page and a
 * one-line summary. The metrics are collected from the tools offered and the calls in a reply,
 * written as JSON with a fixed key order, and embedded in a script element of the page. Text from
 * the report may contain markup, so the tests look at the raw page as well as at the JSON parsed
 * back out of it.
 */
#include "core/prompt_test/prompt_test_report.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/openui/openui_page.hpp"

namespace doskel::core::prompt_test {
namespace {

using llm::ContentPart;
using nlohmann::json;

ContentPart call(std::string name, json input) {
  return ContentPart::tool_use("toolu_x", std::move(name), std::move(input));
}

TEST(PromptTestReport, ScriptDataEscapesEverythingThatCouldEndOrBreakTheScript) {
  const std::string hostile = "</script><!--<script>a&b\u2028c\u2029d";
  const nlohmann::ordered_json value = {{"request", hostile}};
  const std::string text = script_safe_json(value);
  for (const std::string_view raw : {"<", ">", "&", "\u2028", "\u2029"})
    EXPECT_EQ(text.find(raw), std::string::npos) << raw;
  EXPECT_NE(text.find("\\u003c/script\\u003e\\u003c!--\\u003cscript\\u003ea\\u0026b\\u2028c\\u2029d"),
            std::string::npos)
      << text;
  // The escapes are plain JSON string escapes, so parsing restores the text unchanged.
  EXPECT_EQ(json::parse(text)["request"], hostile);
}

TEST(PromptTestReport, ThePageCarriesTheReportAndOnlyItsOwnScriptEnds) {
  PromptTestReport report;
  report.request = "</script> and <!--<script>";
  report.prompt = "OpenUI";
  report.model = "anthropic:m";
  report.manual.name = "Manual";
  report.manual.app_page = "<html><script>alert(1)</script></html>";
  report.automatic.name = "Automatic";
  // JSON has no form for NaN, so this has to arrive as null.
  report.automatic.total_ms = std::numeric_limits<double>::quiet_NaN();
  const std::string page = prompt_test_page(report);

  EXPECT_NE(page.find("<title>Prompt test</title>"), std::string::npos);
  EXPECT_EQ(page.find("/*DATA*/null"), std::string::npos);
  const std::size_t opening = page.find("<script>");
  ASSERT_NE(opening, std::string::npos);
  EXPECT_EQ(page.find("<script", opening + 1), std::string::npos);
  // First and last match being the same means there is no second closing tag, although the request
  // and the app page both contain one.
  EXPECT_EQ(page.find("</script"), page.rfind("</script"));
  EXPECT_EQ(page.find("<!--"), std::string::npos);

  const std::string start = "const D = ";
  const std::size_t from = page.find(start) + start.size();
  // The data ends at the first semicolon followed by a newline. JSON escapes newlines within
  // strings, so that pair cannot occur inside the data.
  const json data = json::parse(page.substr(from, page.find(";\n", from) - from));
  // Converting to plain json makes the comparison ignore key order. It also needs report_json to
  // store null itself: a NaN kept as a number would not equal the parsed null.
  EXPECT_EQ(data, json(report_json(report)));
  EXPECT_TRUE(data["sides"][1]["total_ms"].is_null());
  EXPECT_TRUE(data["clarifier"].is_null());
}

TEST(PromptTestReport, KeysKeepTheirOrder) {
  PromptTestMetrics m;
  m.first_text_ms = std::numeric_limits<double>::infinity();
  m.model_ms = 12.5;
  // An ordered_json keeps keys as inserted, where plain json would sort them.
  const nlohmann::ordered_json metrics = metrics_json(m);
  std::vector<std::string> keys;
  for (const auto& [key, value] : metrics.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{
                      "name",       "prompt",   "system",       "tools",         "tools_chars",
                      "sections",   "left_out", "decisions",    "prompt_ms",     "first_text_ms",
                      "model_ms",   "total_ms", "input_tokens", "output_tokens", "cache_read_tokens",
                      "stop",       "error",    "text",         "app_title",     "app_page",
                      "app_source", "openui",   "calls"}));
  EXPECT_TRUE(metrics["first_text_ms"].is_null());
  EXPECT_EQ(metrics["model_ms"], 12.5);

  const nlohmann::ordered_json report = report_json({});
  keys.clear();
  for (const auto& [key, value] : report.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"request", "prompt", "model", "clarifier", "parallel", "sides"}));
}

TEST(PromptTestReport, RenderUiGoesFirstAndToolCharactersCountCodePoints) {
  // The fields are the input schema, the name and the description. render_ui starts in the middle
  // and has to move to the front, with the other two keeping their order.
  std::vector<ToolSpec> tools{
      {json::object(), "a", "é"}, {json{{"x", 1}}, "render_ui", "ab"}, {json::object(), "b", ""}};
  PromptTestMetrics m;
  order_and_count_tools(tools, m);
  EXPECT_EQ(m.tools, (std::vector<std::string>{"render_ui", "a", "b"}));
  // "ab" + {"x":1} (7), "é" + {} (2), "" + {} (2)
  EXPECT_EQ(m.tools_chars, 2u + 7u + 1u + 2u + 2u);
}

TEST(PromptTestReport, TheReplysCallsGiveTheAppAndTheRest) {
  // Longer than the 200 characters of input that a listed call keeps, so the cut is visible.
  const std::string long_text(300, 'z');
  struct Case {
    const char* what;
    std::vector<ContentPart> content;
    std::optional<std::string> page;
    std::string title;
    bool openui;
    std::vector<std::string> calls;
  };
  // A call that yields an app sets the page, title and openui flag and is not listed among the
  // calls. A render_ui call without html yields none, so it is listed like any other tool. When a
  // second app follows, the flag goes back to false as well.
  const std::vector<Case> cases{
      {"words only", {ContentPart::text("hello")}, std::nullopt, "", false, {}},
      {"render_ui then another tool",
       {call("render_ui", {{"title", "T"}, {"html", "<p>x</p>"}}), call("web_search", {{"q", long_text}})},
       "kept:<p>x</p>",
       "T",
       false,
       {"web_search " + json({{"q", long_text}}).dump().substr(0, 200)}},
      {"render_ui without html",
       {call("render_ui", {{"title", "T"}})},
       std::nullopt,
       "",
       false,
       {R"(render_ui {"title":"T"})"}},
      {"openui program",
       {call("render_openui", {{"code", "a = 1"}})},
       "kept:" + openui_page_html("", "a = 1"),
       "",
       true,
       {}},
      {"a later app replaces an earlier one",
       {call("render_openui", {{"title", "A"}, {"code", "a = 1"}}),
        call("render_ui", {{"title", "B"}, {"html", "<b>b</b>"}})},
       "kept:<b>b</b>",
       "B",
       false,
       {}},
  };
  for (const auto& c : cases) {
    PromptTestMetrics m;
    // The prefix shows that the page went through the callback before being stored.
    read_reply_calls(c.content, m, [](std::string_view html) { return "kept:" + std::string(html); });
    EXPECT_EQ(m.app_page, c.page) << c.what;
    EXPECT_EQ(m.app_source.has_value(), c.page.has_value()) << c.what;
    EXPECT_EQ(m.app_title, c.title) << c.what;
    EXPECT_EQ(m.openui, c.openui) << c.what;
    EXPECT_EQ(m.calls, c.calls) << c.what;
  }
}

TEST(PromptTestReport, TheSummaryNamesBothSides) {
  PromptTestMetrics manual;
  // Three characters but four bytes, so the summary must count code points.
  manual.system = "ab\u00e9";
  manual.tools = {"a", "b"};
  manual.total_ms = 1260.0;
  PromptTestMetrics automatic;
  automatic.system = "x";
  automatic.total_ms = 12345.0;
  // Times are rounded to a tenth of a second: 1260 ms gives 1.3 s and 12345 ms gives 12.3 s.
  EXPECT_EQ(prompt_test_summary(manual, automatic),
            "Manual: 3 characters, 2 tools, 1.3 s. Automatic: 1 characters, 0 tools, 12.3 s.");
}

}  // namespace
}  // namespace doskel::core::prompt_test
