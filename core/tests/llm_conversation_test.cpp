/*
 * Checks the small helpers around a model conversation: turning streamed tool-argument text into
 * JSON, joining text parts, picking out tool calls, printing stop reasons, estimating tokens and
 * filtering stream events down to text. Each test calls its helpers directly on values built in
 * place, so no network or shared state is involved and the order of the tests does not matter.
 */
#include "core/llm/conversation.hpp"

#include <gtest/gtest.h>

namespace doskel::core::llm {
namespace {

using nlohmann::json;

TEST(Conversation, ToolArgumentsParseOrBecomeAnInvalidMarker) {
  EXPECT_EQ(parse_tool_arguments(""), json::object());
  EXPECT_EQ(parse_tool_arguments("   \n"), json::object());
  EXPECT_EQ(parse_tool_arguments("\xE2\x80\x83"), json::object());  // em space is white space too
  EXPECT_EQ(parse_tool_arguments("[1,2]"), json::parse("[1,2]"));
  EXPECT_EQ(parse_tool_arguments(" {\"a\":1} "), json::parse("{\"a\":1}"));
  EXPECT_EQ(parse_tool_arguments("{\"a\":"), (json{{"__invalid_json", "{\"a\":"}}));
  // One brace and 299 letters make 300 characters, so the marker must keep just the first 200.
  const std::string long_text = "{" + std::string(299, 'x');
  EXPECT_EQ(parse_tool_arguments(long_text)["__invalid_json"], long_text.substr(0, 200));
  std::string wide = "{";
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";  // é, two bytes each
  // The cut counts characters, not bytes: the brace and 199 two-byte letters are 200 characters in
  // 399 bytes. A cut at byte 200 would split a letter and leave invalid UTF-8.
  const auto cut = parse_tool_arguments(wide)["__invalid_json"].get<std::string>();
  EXPECT_EQ(cut, wide.substr(0, 1 + 199 * 2));
}

TEST(Conversation, JoinsTextsAndCollectsToolUses) {
  const std::vector<ContentPart> parts = {ContentPart::text("a"), ContentPart::image("image/png", "AAAA"),
                                          ContentPart::tool_use("t1", "run", json{{"x", 1}}),
                                          ContentPart::text("b")};
  EXPECT_EQ(join_content_texts(parts), "a\n\nb");
  const std::vector<ContentPart> blanks = {ContentPart::text("a"), ContentPart::text(""),
                                           ContentPart::text("b")};
  // An empty text part still takes part in the join, so two separators meet: "a", blank line,
  // nothing, blank line, "b".
  EXPECT_EQ(join_content_texts(blanks), "a\n\n\n\nb");
  const std::vector<ContentPart> tools_only = {ContentPart::tool_use("t", "n", json::object())};
  EXPECT_EQ(join_content_texts(tools_only), "");
  const auto uses = collect_content_tool_uses(parts);
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].id, "t1");
  EXPECT_EQ(uses[0].input, (json{{"x", 1}}));
}

TEST(Conversation, StopReasonDebugTextsAndFixedTokenEstimate) {
  EXPECT_EQ(fmt_stop_reason_debug(StopReason::end_turn()), "EndTurn");
  EXPECT_EQ(fmt_stop_reason_debug(StopReason::max_tokens()), "MaxTokens");
  const auto refusal = fmt_stop_reason_debug(StopReason::refusal("content filter"));
  EXPECT_EQ(refusal, "Refusal(\"content filter\")");
  EXPECT_EQ(refusal.size(), 25u);
  // Quotes, backslashes and line breaks in the reason come out escaped, which keeps the debug text
  // on one line.
  EXPECT_EQ(fmt_stop_reason_debug(StopReason::other("a\"b\\c\nd")), "Other(\"a\\\"b\\\\c\\nd\")");

  EXPECT_EQ(estimate_fixed_tokens(10, {}), 3u);
  const std::vector<ToolSpec> tools = {{json(1), "a", ""}};  // "a" + "" + "1" = 2 bytes
  EXPECT_EQ(estimate_fixed_tokens(0, tools), 10u);
}

TEST(Conversation, ForwardTextEventsPassesOnlyText) {
  std::string seen;
  const auto consumer = forward_text_events([&](std::string_view text) { seen += text; });
  consumer({StreamEvent::Kind::Thinking});
  consumer({StreamEvent::Kind::ToolStarted, {}, "run"});
  consumer({StreamEvent::Kind::ToolInput, {}, "run", "{"});
  EXPECT_EQ(seen, "");
  consumer({StreamEvent::Kind::Text, "hi"});
  EXPECT_EQ(seen, "hi");
}

}  // namespace
}  // namespace doskel::core::llm
