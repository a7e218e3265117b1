#include <gtest/gtest.h>

#include <string>

#include "core/openui/conversation_replay.hpp"
#include "core/openui/openui_page.hpp"
#include "core/openui/partial_json.hpp"

namespace doskel::core {
namespace {

using llm::ChatMessage;
using llm::ContentPart;
using llm::Role;

TEST(OpenUiPage, WritesTheWholePage) {
  EXPECT_EQ(openui_page_html("A < B & C > D", "  root = Card()\n "),
            "<!doctype html>\n"
            "<html><head><title>A &lt; B &amp; C &gt; D</title></head>\n"
            "<body>\n"
            "<script type=\"text/openui\" id=\"openui-src\">\n"
            "root = Card()\n"
            "</script>\n"
            "</body></html>\n");
  EXPECT_TRUE(is_openui_page(openui_page_html("t", "x")));
  EXPECT_TRUE(is_openui_page(std::string(kOpenUiScriptTag)));
  EXPECT_FALSE(is_openui_page("<script type=\"text/openui\">"));
  const std::string stream = openui_stream_page("T");
  EXPECT_TRUE(
      stream.starts_with("<!doctype html>\n<html><head><meta name=\"openui-stream\"><title>T</title>"));
  EXPECT_NE(stream.find("openui-src\">\n\n</script>"), std::string::npos);
}

TEST(OpenUiPage, ProgramCannotCloseItsScriptAndRoundTrips) {
  const std::string program = "a = Text(\"</script><b>\")\nb = Text(\"</SCRIPT >\")\nc = Text(\"<!-- x\")";
  const std::string page = openui_page_html("t", program);
  const std::size_t body = page.find(kOpenUiScriptTag) + kOpenUiScriptTag.size();
  // The only close tag and no comment opener after the script tag are the page's own.
  EXPECT_EQ(page.find("</script>", body), page.rfind("</script>"));
  EXPECT_EQ(page.find("</SCRIPT", body), std::string::npos);
  EXPECT_EQ(page.find("<!--", body), std::string::npos);
  EXPECT_NE(page.find("Text(\"<\\/script><b>\")"), std::string::npos);
  EXPECT_EQ(openui_program_from_page(page), program);
  EXPECT_EQ(openui_program_from_page("<p>plain</p>"), std::nullopt);
  // Programs that already hold the escaped forms come back as they were.
  for (const std::string held : {"a = Text(\"<\\\\!-- x\")", "a = \"<\\\\\\\\/SCRIPT>\"", "<\\!--", "<\\"})
    EXPECT_EQ(openui_program_from_page(openui_page_html("t", held)), held) << held;
}

TEST(ApplyOpenUiPatch, Cases) {
  const std::optional<std::string> none;
  const std::optional<std::string> shown = "a = 1\n\n";
  struct Case {
    const char* code;
    bool patch;
    std::optional<std::string> on_screen;
    std::string expected;  // the program, or the error text
    bool ok;
  } cases[] = {
      {"  ", false, shown, "Missing `code`.", false},
      {" \n", true, shown, "Missing `code`.", false},
      {" b = 2 ", false, shown, "b = 2", true},
      {" b = 2 ", true, shown, "a = 1\nb = 2", true},
      {"b = 2", true, none,
       "There is no OpenUI app on screen to patch. Send the whole program with `patch: false`.", false},
  };
  for (const auto& c : cases) {
    auto program = apply_openui_patch(c.code, c.patch, c.on_screen);
    ASSERT_EQ(program.has_value(), c.ok) << c.code;
    EXPECT_EQ(c.ok ? *program : program.error().message, c.expected);
  }
}

ChatMessage uses(std::vector<ContentPart> parts) { return {std::move(parts), Role::Assistant}; }
ChatMessage results(std::vector<ContentPart> parts) { return {std::move(parts), Role::User}; }

TEST(CurrentOpenUiProgram, ReplaysSuccessfulRenderCalls) {
  using nlohmann::json;
  std::vector<ChatMessage> conversation = {
      results({ContentPart::text("make a card")}),
      uses({ContentPart::tool_use("t1", "render_openui", {{"code", "a = 1"}}),
            ContentPart::tool_use("t2", "render_openui", {{"code", "b = 2"}, {"patch", true}})}),
      results({ContentPart::tool_result("t1", "ok"), ContentPart::tool_result("t2", "ok")}),
  };
  EXPECT_EQ(current_openui_program(conversation), "a = 1\nb = 2");

  // A failed call, a call with no result, a patch given as text, and an
  // app opened beside window 0 change nothing.
  conversation.push_back(uses({ContentPart::tool_use("t3", "render_openui", {{"code", "c = 3"}}),
                               ContentPart::tool_use("t4", "render_openui", {{"code", "d = 4"}}),
                               ContentPart::tool_use("t5", "apps_open", {{"id", 1}, {"window", 2}})}));
  conversation.push_back(
      results({ContentPart::tool_result("t3", "bad", true), ContentPart::tool_result("t5", "ok")}));
  EXPECT_EQ(current_openui_program(conversation), "a = 1\nb = 2");

  conversation.push_back(
      uses({ContentPart::tool_use("t6", "render_openui", {{"code", "e = 5"}, {"patch", "true"}})}));
  conversation.push_back(results({ContentPart::tool_result("t6", "ok")}));
  EXPECT_EQ(current_openui_program(conversation), "e = 5");

  conversation.push_back(uses({ContentPart::tool_use("t7", "render_ui", {{"html", "<p>x</p>"}})}));
  conversation.push_back(results({ContentPart::tool_result("t7", "ok")}));
  EXPECT_EQ(current_openui_program(conversation), std::nullopt);

  conversation.push_back(uses({ContentPart::tool_use("t8", "render_openui", {{"code", "f = 6"}}),
                               ContentPart::tool_use("t9", "apps_open", {{"id", 1}, {"window", 0}})}));
  conversation.push_back(
      results({ContentPart::tool_result("t8", "ok"), ContentPart::tool_result("t9", "ok")}));
  EXPECT_EQ(current_openui_program(conversation), std::nullopt);
}

TEST(ConversationTexts, JoinsTheTextPartsOfUserMessages) {
  std::vector<ChatMessage> conversation = {
      results({ContentPart::text("one"), ContentPart::image("image/png", "AA=="), ContentPart::text("two")}),
      uses({ContentPart::text("answer")}),
      results({ContentPart::tool_result("t", "x")}),
      results({ContentPart::text("three")}),
  };
  EXPECT_EQ(collect_message_texts(conversation), (std::vector<std::string>{"one\ntwo", "three"}));
  EXPECT_EQ(tool_result_status("t", conversation[2].content[0]), 0);
  EXPECT_EQ(tool_result_status("u", conversation[2].content[0]), 2);
  EXPECT_EQ(tool_result_status("t", ContentPart::tool_result("t", "x", true)), 1);
}

TEST(ReadPartialJsonString, Cases) {
  struct Case {
    std::string json;
    std::optional<std::string> text;  // none: an invalid escape
    bool complete;
  } cases[] = {
      {R"(ab\u00)", "ab", false},
      {R"(ab\uZZZZ)", std::nullopt, false},
      {R"(a\"b")", "a\"b", true},
      {R"(x\n\t\/\\y"rest)", "x\n\t/\\y", true},
      {R"(\u00e9\ud83d\ude00")", "é\xF0\x9F\x98\x80", true},
      {R"(q\ud83d)", "q", false},
      {R"(q\ud83d\)", "q", false},
      {R"(q\ud83dx")", std::nullopt, false},
      {"ends\\", "ends", false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    auto read = read_partial_json_string(c.json);
    ASSERT_EQ(read.has_value(), c.text.has_value()) << c.json;
    if (!read) continue;
    EXPECT_EQ(read->text, *c.text) << c.json;
    EXPECT_EQ(read->complete, c.complete) << c.json;
  }
}

}  // namespace
}  // namespace doskel::core
