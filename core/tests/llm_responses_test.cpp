/*
 * Pins down how the program's own messages, parts and stop reasons map to the Responses wire
 * format and back. The first three tests call the translating functions directly: one builds the
 * request body, one feeds single events through a state and a log, one turns output items and a
 * status into parts and a stop reason. The fixture tests then run whole steps through
 * llm_stream_chat, and each step needs its answer queued on the provider double beforehand. The
 * reply comes back as the return value, while the live pieces go to the log, so the two are
 * compared separately.
 */
#include "core/llm/responses.hpp"

#include <gtest/gtest.h>

#include "core/llm/stream_chat.hpp"
#include "support/stream_log.hpp"
#include "support/provider_double.hpp"
#include "support/recording_recorder.hpp"

namespace doskel::core::llm {
namespace {

using doskel::testing::ProviderDouble;
using doskel::testing::RecordingRecorder;
using nlohmann::json;
using Log = doskel::testing::StreamLog;

TEST(Responses, RequestBodyIsAFlatListOfItems) {
  // The two roles treat empty text differently. The user's empty third part still becomes an input
  // item of its own, while the assistant's empty text and its opaque part leave no item behind.
  // Items keep the order of the parts, so the call c1 stands before its output.
  const std::vector<ChatMessage> messages = {
      {{ContentPart::text("Look"), ContentPart::image("image/png", "iVBO"), ContentPart::text("")},
       Role::User},
      {{ContentPart::text(""), ContentPart::text("Reading."),
        ContentPart::tool_use("c1", "read", json{{"p", 1}}), ContentPart::opaque(json::object(), false)},
       Role::Assistant},
      {{ContentPart::tool_result("c1", "body", true)}, Role::User},
  };
  // The trailing true of this tool has no field in the expected body, just as the true on the tool
  // result above has none in the function_call_output item.
  const std::vector<ToolSpec> tools = {{json{{"type", "object"}}, "read", "Reads.", true}};
  ModelEndpoint endpoint;
  endpoint.provider = *parse_provider("opencode-go");
  endpoint.model = "gpt-5";
  // Arguments travel as JSON text inside a string, so {"p":1} appears escaped and not as an
  // object. An empty system text still gives an "instructions" field.
  const json expected = json::parse(R"({
    "input": [
      {"content": [{"text": "Look", "type": "input_text"}], "role": "user"},
      {"content": [{"image_url": "data:image/png;base64,iVBO", "type": "input_image"}], "role": "user"},
      {"content": [{"text": "", "type": "input_text"}], "role": "user"},
      {"content": [{"text": "Reading.", "type": "output_text"}], "role": "assistant", "type": "message"},
      {"arguments": "{\"p\":1}", "call_id": "c1", "name": "read", "type": "function_call"},
      {"call_id": "c1", "output": "body", "type": "function_call_output"}
    ],
    "instructions": "",
    "model": "gpt-5",
    "store": false,
    "stream": true,
    "tools": [{"description": "Reads.", "name": "read", "parameters": {"type": "object"}, "type": "function"}]
  })");
  // Both sides are json values, so the order of keys does not matter but a missing or extra field
  // fails. The 9 passed here has no counterpart in the expected body.
  EXPECT_EQ(responses_request_body(endpoint, {"", messages, tools, 9, true}), expected);
}

TEST(Responses, EventsDispatchByTheirTypeAndCallsKeepTheirOwnArguments) {
  // One state serves the whole stream. It has to survive from event to event, because a later
  // arguments delta names its call by output_index and not by tool name.
  ResponsesStreamState state;
  Log log;
  // Each pair is the name from the event line, then the data. The indexes 1 and 3 are interleaved
  // on purpose of the check: pieces for one call must not end up in the other.
  const std::pair<const char*, const char*> events[] = {
      {"", R"({"type":"response.output_item.added","output_index":0,"item":{"type":"reasoning"}})"},
      {"", R"({"type":"response.reasoning_summary_text.delta","delta":"x"})"},
      {"response.output_text.delta", R"({"delta":"Hi"})"},  // no "type": the event line decides
      {"response.failed", R"({"type":"response.output_text.delta","delta":"!"})"},  // "type" wins
      {"",
       R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","name":"read"}})"},
      {"",
       R"({"type":"response.output_item.added","output_index":3,"item":{"type":"function_call","name":"list"}})"},
      {"", R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"{\"a\""})"},
      {"", R"({"type":"response.function_call_arguments.delta","output_index":3,"delta":"{}"})"},
      {"", R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":":1}"})"},
      {"", R"({"type":"response.function_call_arguments.delta","output_index":2,"delta":"lost"})"},
  };
  // A result that tests false means the event was taken without an error, which also holds for the
  // delta at index 2 that belongs to no announced call.
  for (const auto& [name, data] : events)
    ASSERT_FALSE(handle_responses_event(json::parse(data), name, state, log.consumer())) << data;
  // Input lines carry the arguments gathered so far, not the latest piece: index 1 logs {"a" and
  // later {"a":1}, with the {} of index 3 in between. The delta at index 2 had no added item
  // before it and leaves no line. Both reasoning events show up as plain "thinking", without their
  // text.
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"thinking", "thinking", "text:Hi", "text:!", "start:read", "start:list",
                                      "input:read:{\"a\"", "input:list:{}", "input:read:{\"a\":1}"}));

  // Dereferences the result unchecked, so it fits only events that must end in an error.
  const auto failed = [&](const char* data) {
    return handle_responses_event(json::parse(data), "", state, log.consumer())->message;
  };
  // A failed response is worded by response.error.message, and by a fixed sentence when that is
  // absent.
  EXPECT_EQ(failed(R"({"type":"response.failed","response":{"error":{"message":"quota"}}})"), "quota");
  EXPECT_EQ(failed(R"({"type":"response.failed","response":{}})"), "The response failed.");
  // For an "error" event the message at the top level comes before the nested one, and a fixed
  // text stands in when there is neither.
  EXPECT_EQ(failed(R"({"type":"error","message":"own","error":{"message":"inner"}})"), "own");
  EXPECT_EQ(failed(R"({"type":"error","error":{"message":"inner"}})"), "inner");
  EXPECT_EQ(failed(R"({"type":"error"})"), "stream error");
}

TEST(Responses, OutputItemsAndStatusMakeTheReply) {
  // Six items give four parts. The first message joins its output_text pieces around the refusal,
  // "Hel" + "lo" = "Hello", while separate messages stay separate parts. The reasoning item and
  // the message without content add nothing.
  const json items = json::parse(R"([
    {"type":"reasoning","summary":[]},
    {"type":"message","content":[{"type":"output_text","text":"Hel"},{"type":"refusal","text":"x"},{"type":"output_text","text":"lo"}]},
    {"type":"message","content":[{"type":"output_text","text":"Two"}]},
    {"type":"message"},
    {"type":"function_call","id":"fc_1","name":"read","arguments":"{\"p\":"},
    {"type":"function_call","name":"list"}
  ])");
  const auto parts = parse_responses_output_item(items);
  // Must stop the test on a mismatch, since the lines below index up to parts[3].
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[0], ContentPart::text("Hello"));
  EXPECT_EQ(parts[1], ContentPart::text("Two"));
  // Without a call_id the item's own id is used. Arguments that do not parse are kept as raw text
  // under __invalid_json, so a broken call still reaches the reply as a call.
  EXPECT_EQ(parts[2], ContentPart::tool_use("fc_1", "read", json{{"__invalid_json", "{\"p\":"}}));
  // With neither call_id nor id the call is named "call", and missing arguments count as an empty
  // object.
  EXPECT_EQ(parts[3], ContentPart::tool_use("call", "list", json::object()));

  // The finish also depends on the content, so the table below runs with plain text to let the
  // status decide.
  const std::vector<ContentPart> text_only = {ContentPart::text("x")};
  struct Case {
    const char* status;
    json details;
    StopReason reason;
  };
  // An empty status counts as completed. An incomplete response without details is taken as having
  // hit the token limit, and content_filter is reworded with a space. A status with no rule of its
  // own, here "cancelled", is carried along in StopReason::other.
  const Case cases[] = {
      {"", nullptr, StopReason::end_turn()},
      {"completed", nullptr, StopReason::end_turn()},
      {"incomplete", {{"reason", "max_output_tokens"}}, StopReason::max_tokens()},
      {"incomplete", nullptr, StopReason::max_tokens()},
      {"incomplete", {{"reason", "content_filter"}}, StopReason::refusal("content filter")},
      {"cancelled", nullptr, StopReason::other("cancelled")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_responses_finish(c.status, c.details, text_only), c.reason) << c.status;
  // These parts hold tool calls, and that outweighs even a failed status: the result is tool use,
  // not other("failed").
  EXPECT_EQ(parse_responses_finish("failed", nullptr, parts), StopReason::tool_use());
}

// Gives each test a fresh provider double and recorder. The messages are a member, so they outlive
// each request built from them.
struct ResponsesStream : ::testing::Test {
  ProviderDouble provider;
  std::shared_ptr<RecordingRecorder> recorder = RecordingRecorder::install();
  std::vector<ChatMessage> messages{{{ContentPart::text("Hi")}, Role::User}};
  ModelEndpoint endpoint() {
    ModelEndpoint e;
    e.provider = *parse_provider("opencode-go");
    // The step appends its own path to this base, which is why the target seen later is
    // /zen/go/v1/responses.
    e.base_url = provider.base_url() + "/zen/go/v1";
    // Upper case on purpose of the wire choice: the step must still pick the Responses format for
    // it.
    e.model = "GPT-5";
    e.api_key = "sk-go";
    e.session_id = "brisel-7";
    return e;
  }
  ChatRequest request() { return {"sys", messages, {}, 100, false}; }
};

// Repeats the data's "type" on the event line so that both agree. The data must be JSON with a
// string "type", otherwise get throws.
std::string typed(const std::string& data) {
  const auto type = json::parse(data)["type"].get<std::string>();
  return "event: " + type + "\ndata: " + data + "\n\n";
}

TEST_F(ResponsesStream, TheCompletedResponseGivesContentStopAndUsage) {
  // The same message arrives three ways: as deltas, as a finished item and inside the completed
  // response. The item's text differs so that its source can be told apart in the reply.
  provider.answer(ProviderDouble::stream({
      typed(R"({"type":"response.output_text.delta","delta":"Hel"})"),
      typed(R"({"type":"response.output_text.delta","delta":"lo"})"),
      typed(
          R"({"type":"response.output_item.done","output_index":0,"item":{"type":"message","content":[{"type":"output_text","text":"ignored"}]}})"),
      typed(
          R"({"type":"response.completed","response":{"status":"completed","output":[{"type":"message","content":[{"type":"output_text","text":"Hello"}]}],"usage":{"input_tokens":20,"input_tokens_details":{"cached_tokens":5},"output_tokens":2}}})"),
  }));
  Log log;
  auto reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(log.lines, (std::vector<std::string>{"text:Hel", "text:lo"}));
  ASSERT_EQ(reply->content.size(), 1u);
  // The output of the completed response wins over the finished item, whose text was "ignored".
  EXPECT_EQ(reply->content[0], ContentPart::text("Hello"));
  EXPECT_EQ(reply->stop_reason, StopReason::end_turn());
  // Cached tokens are taken out of the input count: 20 input tokens with 5 cached give 15 and, in
  // the third place, 5.
  EXPECT_EQ(reply->usage, (TokenUsage{15, 2, 5, 0}));

  const auto seen = provider.requests().back();
  EXPECT_EQ(seen.target, "/zen/go/v1/responses");
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-go");
  EXPECT_EQ(seen.header("x-opencode-session"), "brisel-7");
  // Ties the body on the wire to the builder tested on its own above.
  EXPECT_EQ(json::parse(seen.body), responses_request_body(endpoint(), request()));
  EXPECT_EQ(recorder->requests.at(0).wire, "responses");
}

TEST_F(ResponsesStream, WithoutTheCompletionEventTheFinishedItemsCountButACutStreamFails) {
  // The call at index 2 arrives before the message at index 0, so arrival order and output order
  // differ.
  const std::vector<std::string> items = {
      typed(
          R"({"type":"response.output_item.done","output_index":2,"item":{"type":"function_call","call_id":"c2","name":"list","arguments":"{}"}})"),
      typed(
          R"({"type":"response.output_item.done","output_index":0,"item":{"type":"message","content":[{"type":"output_text","text":"First"}]}})"),
  };
  auto with_done = items;
  // The terminator is what lets the finished items stand as a whole reply when no completed event
  // came.
  with_done.push_back("data: [DONE]\n\n");
  provider.answer(ProviderDouble::stream(with_done));
  Log log;
  auto reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_TRUE(reply) << reply.error().message;
  ASSERT_EQ(reply->content.size(), 2u);
  // Parts are put in output_index order, so the message comes first although it arrived last.
  EXPECT_EQ(reply->content[0], ContentPart::text("First"));
  EXPECT_EQ(reply->content[1], ContentPart::tool_use("c2", "list", json::object()));
  EXPECT_EQ(reply->stop_reason, StopReason::tool_use());
  // Usage rides on the completed event, so without one the counts stay at their defaults.
  EXPECT_EQ(reply->usage, TokenUsage{});

  // The same items without [DONE]: finished items alone do not prove that nothing more was to
  // follow, so the step fails instead of returning a shortened reply.
  provider.answer(ProviderDouble::stream(items));
  reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "The connection closed before the reply was complete.");

  // response.incomplete ends the stream by itself, without [DONE]. It is a successful reply even
  // with no output, and the reason goes into the stop reason.
  provider.answer(ProviderDouble::stream({typed(
      R"({"type":"response.incomplete","response":{"status":"incomplete","incomplete_details":{"reason":"max_output_tokens"},"output":[]}})")}));
  reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->stop_reason, StopReason::max_tokens());

  // As a stream event a failure becomes an error, unlike the same status in the plain JSON answer
  // further down.
  provider.answer(
      ProviderDouble::stream({typed(R"({"type":"response.failed","response":{"status":"failed"}})")}));
  reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "The response failed.");

  // A whole JSON answer, failure status included, is read for what it has.
  provider.answer(ProviderDouble::json(
      200,
      R"({"status":"failed","output":[{"type":"message","content":[{"type":"output_text","text":"Some"}]}],"usage":{"input_tokens":3}})"));
  reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->content, (std::vector<ContentPart>{ContentPart::text("Some")}));
  // The failed status becomes a stop reason here, so the text that did arrive is kept. Output
  // tokens missing from the usage count as zero.
  EXPECT_EQ(reply->stop_reason, StopReason::other("failed"));
  EXPECT_EQ(reply->usage, (TokenUsage{3, 0, 0, 0}));
}

}  // namespace
}  // namespace doskel::core::llm
