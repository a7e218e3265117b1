#include "core/llm/chat_completions.hpp"

#include <gtest/gtest.h>

#include "support/stream_log.hpp"

namespace doskel::core::llm {
namespace {

using nlohmann::json;
using Collected = doskel::testing::StreamLog;

ModelEndpoint chat_endpoint(const char* provider, std::string model) {
  ModelEndpoint endpoint;
  endpoint.provider = *parse_provider(provider);
  endpoint.base_url = "http://127.0.0.1:9/v1";
  endpoint.model = std::move(model);
  return endpoint;
}

TEST(ChatCompletions, RequestBodiesMatchTheGoldenJson) {
  const std::vector<ChatMessage> messages = {
      {{ContentPart::text("one"), ContentPart::text("two"), ContentPart::image("image/png", "iVBO")},
       Role::User},
      {{ContentPart::text("Let me look."), ContentPart::tool_use("c1", "read", json{{"path", "a"}}),
        ContentPart::tool_use("c2", "list", json::object()),
        ContentPart::opaque(json::array({{{"type", "r"}}}), true),
        ContentPart::opaque(json{{"type", "thinking"}}, false)},
       Role::Assistant},
      {{ContentPart::tool_result("c1", "file body", true), ContentPart::tool_result("c2", "x"),
        ContentPart::text("and now?")},
       Role::User},
      {{ContentPart::tool_use("c3", "read", json::object())}, Role::Assistant},
      {{ContentPart::image("image/jpeg", "/9j/")}, Role::User},
      {{ContentPart::tool_result("c3", "only a result")}, Role::User},
  };
  const std::vector<ToolSpec> tools = {{json{{"type", "object"}}, "read", "Reads a file.", true}};
  ChatRequest request{"Be brief.", messages, tools, 1000, false};

  const json expected = json::parse(R"({
    "messages": [
      {"content": "Be brief.", "role": "system"},
      {"content": [{"text": "one\n\ntwo", "type": "text"},
                   {"image_url": {"url": "data:image/png;base64,iVBO"}, "type": "image_url"}], "role": "user"},
      {"content": "Let me look.", "reasoning_details": [{"type": "r"}], "role": "assistant",
       "tool_calls": [{"function": {"arguments": "{\"path\":\"a\"}", "name": "read"}, "id": "c1", "type": "function"},
                      {"function": {"arguments": "{}", "name": "list"}, "id": "c2", "type": "function"}]},
      {"content": "file body", "role": "tool", "tool_call_id": "c1"},
      {"content": "x", "role": "tool", "tool_call_id": "c2"},
      {"content": "and now?", "role": "user"},
      {"content": "", "role": "assistant",
       "tool_calls": [{"function": {"arguments": "{}", "name": "read"}, "id": "c3", "type": "function"}]},
      {"content": [{"text": "", "type": "text"},
                   {"image_url": {"url": "data:image/jpeg;base64,/9j/"}, "type": "image_url"}], "role": "user"},
      {"content": "only a result", "role": "tool", "tool_call_id": "c3"}
    ],
    "model": "~anthropic/claude-sonnet-4",
    "cache_control": {"type": "ephemeral"},
    "stream": true,
    "stream_options": {"include_usage": true},
    "tools": [{"function": {"description": "Reads a file.", "name": "read", "parameters": {"type": "object"}},
               "type": "function"}]
  })");
  const auto body = chat_request_body(chat_endpoint("openrouter", "~anthropic/claude-sonnet-4"), request);
  EXPECT_EQ(body, expected);
  // Members go out in byte order of their names.
  EXPECT_TRUE(
      json_compact(body).starts_with(R"({"cache_control":{"type":"ephemeral"},"messages":[{"content")"));

  // Other providers: no cache marker, no reasoning details; Mistral: no stream options.
  ChatRequest bare{"", std::span<const ChatMessage>(messages).subspan(1, 1), {}, 0, false};
  const auto openai = chat_request_body(chat_endpoint("openai", "anthropic/claude"), bare);
  EXPECT_FALSE(openai.contains("cache_control"));
  EXPECT_FALSE(openai.contains("tools"));
  EXPECT_FALSE(openai["messages"][1].contains("reasoning_details"));
  EXPECT_EQ(openai["messages"][0], (json{{"content", ""}, {"role", "system"}}));
  EXPECT_TRUE(openai.contains("stream_options"));
  EXPECT_FALSE(chat_request_body(chat_endpoint("mistral", "m"), bare).contains("stream_options"));
  EXPECT_FALSE(
      chat_request_body(chat_endpoint("openrouter", "openai/gpt-5"), bare).contains("cache_control"));
}

TEST(ChatCompletions, ThinkSpansNeverReachTheVisibleText) {
  {
    ThinkFilter filter;
    Collected seen;
    for (const char* piece : {"Hel", "lo <thi", "nk>plan</th", "ink> world"})
      strip_think_spans(filter, piece, seen.consumer());
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"text:Hel", "text:lo ", "thinking", "text: world"}));
    ChatStreamState state;
    state.filter = filter;
    EXPECT_EQ(join_content_texts(finish_chat_reply(state).content), "Hello  world");
  }
  {
    // A closing tag without an opening one: what came before was reasoning.
    ChatStreamState state;
    Collected seen;
    strip_think_spans(state.filter, "Early ", seen.consumer());
    strip_think_spans(state.filter, "musing</think>Answer", seen.consumer());
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"text:Early ", "thinking", "text:Answer"}));
    EXPECT_EQ(join_content_texts(finish_chat_reply(state).content), "Answer");
  }
  {
    ChatStreamState state;
    Collected seen;
    strip_think_spans(state.filter, "\n\n  Hi", seen.consumer());
    strip_think_spans(state.filter, " there<th", seen.consumer());
    EXPECT_EQ(seen.lines, (std::vector<std::string>{"text:Hi", "text: there"}));
    // The held-back partial tag joins the text without an event of its own.
    EXPECT_EQ(join_content_texts(finish_chat_reply(state).content), "Hi there<th");
  }
  {
    ChatStreamState state;
    Collected seen;
    strip_think_spans(state.filter, "Before<think>never closed", seen.consumer());
    EXPECT_EQ(join_content_texts(finish_chat_reply(state).content), "Before");
  }
}

TEST(ChatCompletions, StreamedToolCallsKeepTheirSlots) {
  ChatStreamState state;
  Collected seen;
  const char* events[] = {
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"a","function":{"name":"read","arguments":""}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":1,"id":"","function":{"name":"list","arguments":"{\"d"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"name":"ignored","arguments":"{\"p\":1}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"function":{"arguments":"\":2}"}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"id":"c","function":{"name":"grep","arguments":{"q":"x"}}}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":99999999,"function":{"name":"huge"}}]}}]})",
      R"({"choices":[{"delta":{},"finish_reason":"stop"}],"usage":null})",
  };
  for (const char* event : events)
    ASSERT_FALSE(handle_chat_event(json::parse(event), state, seen.consumer()));
  EXPECT_EQ(seen.lines,
            (std::vector<std::string>{"start:read", "input:read:", "start:list", "input:list:{\"d",
                                      "input:read:{\"p\":1}", "input:list:{\"d\":2}", "start:grep",
                                      "input:grep:{\"q\":\"x\"}"}));
  const auto reply = finish_chat_reply(state);
  ASSERT_EQ(reply.content.size(), 3u);
  EXPECT_EQ(reply.content[0], ContentPart::tool_use("a", "read", json{{"p", 1}}));
  EXPECT_EQ(reply.content[1], ContentPart::tool_use("call_1", "list", json{{"d", 2}}));
  EXPECT_EQ(reply.content[2], ContentPart::tool_use("c", "grep", json{{"q", "x"}}));
  EXPECT_EQ(reply.stop_reason, StopReason::tool_use());
}

TEST(ChatCompletions, FinishReasonsUsageAndStreamErrors) {
  struct Case {
    const char* event;
    StopReason reason;
  };
  const Case cases[] = {
      {R"({"choices":[{"delta":{"content":"x"}}]})", StopReason::end_turn()},
      {R"({"choices":[{"delta":{},"finish_reason":"stop"}]})", StopReason::end_turn()},
      {R"({"choices":[{"delta":{},"finish_reason":"length"}]})", StopReason::max_tokens()},
      {R"({"choices":[{"delta":{},"finish_reason":"content_filter"}]})",
       StopReason::refusal("content filter")},
      {R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})", StopReason::other("tool_calls")},
  };
  for (const auto& c : cases) {
    ChatStreamState state;
    Collected seen;
    ASSERT_FALSE(handle_chat_event(json::parse(c.event), state, seen.consumer()));
    EXPECT_EQ(finish_chat_reply(state).stop_reason, c.reason) << c.event;
  }

  EXPECT_EQ(
      parse_token_usage(json::parse(
          R"({"prompt_tokens":100,"prompt_tokens_details":{"cached_tokens":30,"cache_write_tokens":80},"completion_tokens":7})")),
      (TokenUsage{0, 7, 30, 80}));
  EXPECT_EQ(parse_token_usage(json::parse(R"({"prompt_tokens":100,"input_tokens":120,"output_tokens":-3})")),
            (TokenUsage{120, 0, 0, 0}));
  EXPECT_EQ(
      parse_token_usage(json::parse(R"({"input_tokens":50,"input_tokens_details":{"cached_tokens":20}})")),
      (TokenUsage{30, 0, 20, 0}));

  ChatStreamState state;
  Collected seen;
  auto error = handle_chat_event(json::parse(R"({"error":{"message":"quota"}})"), state, seen.consumer());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "quota");
  error = handle_chat_event(json::parse(R"({"error":{"code":1}})"), state, seen.consumer());
  EXPECT_EQ(error->message, "stream error");
  error = handle_chat_answer(json::parse(R"({"error":{"code":1}})"), state, seen.consumer());
  EXPECT_EQ(error->message, "model error");
}

TEST(ChatCompletions, ReasoningDetailsMergeAndGoBackOnlyForOpenRouterToolCalls) {
  ChatStreamState state;
  state.is_openrouter = true;
  Collected seen;
  const char* events[] = {
      R"({"choices":[{"delta":{"reasoning":"x","reasoning_details":[{"index":0,"type":"reasoning.summary","summary":"Plan"}]}}]})",
      R"({"choices":[{"delta":{"reasoning_details":[{"index":0,"type":"reasoning.summary","summary":"ning","format":null,"signature":"s"}]}}]})",
      R"({"choices":[{"delta":{"reasoning_details":[{"index":1,"type":"reasoning.summary","summary":"Other"}]}}]})",
      R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"t","function":{"name":"go","arguments":"{}"}}]}}]})",
  };
  for (const char* event : events)
    ASSERT_FALSE(handle_chat_event(json::parse(event), state, seen.consumer()));
  EXPECT_EQ(seen.lines.front(), "thinking");
  const auto reply = finish_chat_reply(state);
  ASSERT_EQ(reply.content.size(), 2u);
  const auto* details = reply.content[0].as<ContentPart::Opaque>();
  ASSERT_NE(details, nullptr);
  EXPECT_TRUE(details->is_reasoning_details);
  EXPECT_EQ(details->value,
            json::parse(R"([{"index":0,"type":"reasoning.summary","summary":"Planning","signature":"s"},
                                            {"index":1,"type":"reasoning.summary","summary":"Other"}])"));
}

}  // namespace
}  // namespace doskel::core::llm
