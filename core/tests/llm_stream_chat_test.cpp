// One model step end to end against a provider double on 127.0.0.1.
#include "core/llm/stream_chat.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/error.hpp"
#include "core/llm/chat_completions.hpp"
#include "core/llm/one_shot.hpp"
#include "support/provider_double.hpp"
#include "support/recording_recorder.hpp"
#include "support/stream_log.hpp"

namespace doskel::core::llm {
namespace {

using doskel::testing::ProviderDouble;
using doskel::testing::RecordingRecorder;
using nlohmann::json;
using Log = doskel::testing::StreamLog;

// Wraps data as one event without an event line; the blank line at the end is what completes it.
std::string sse(const std::string& data) { return "data: " + data + "\n\n"; }

// Sets up a provider double and a recorder per test. Tests queue an answer, run a step and then
// compare three views of it: the reply, the events the consumer got, and what the recorder noted.
struct Fixture : ::testing::Test {
  ProviderDouble provider;
  std::shared_ptr<RecordingRecorder> recorder = RecordingRecorder::install();
  std::vector<ChatMessage> messages{{{ContentPart::text("Hi")}, Role::User}};

  // Points at the double whatever the provider id, so a test can vary provider and model without
  // leaving the machine. No session id is set; tests that need one add it.
  ModelEndpoint endpoint(const char* id = "openai", std::string model = "gpt-test") {
    ModelEndpoint e;
    e.provider = *parse_provider(id);
    e.base_url = provider.base_url() + "/v1";
    e.model = std::move(model);
    e.api_key = "sk-test";
    return e;
  }
  // Built anew per call from the fixture's messages, so a test can build an equal request again
  // for comparing bodies.
  ChatRequest request() { return ChatRequest{"sys", messages, {}, 4096, false}; }
};

using StreamChat = Fixture;

TEST_F(StreamChat, StreamsTextToolCallAndUsageSplitAnywhere) {
  // Eight events, the last one after [DONE], where it must have no effect. The tool call comes in
  // two pieces that share index 0, and only the first of them has the id and the name.
  const std::string body =
      sse(R"({"choices":[{"delta":{"content":"Hé"}}]})") +
      sse(R"({"choices":[{"delta":{"content":"llo"}}]})") +
      sse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"call_9","function":{"name":"read","arguments":"{\"pa"}}]}}]})") +
      sse(R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"th\":\"a\"}"}}]}}]})") +
      sse(R"({"choices":[{"delta":{},"finish_reason":"tool_calls"}]})") +
      sse(R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":5}})") + sse("[DONE]") +
      sse(R"({"choices":[{"delta":{"content":"after done"}}]})");
  // Pieces cut inside a line and inside the two-byte "é".
  const std::size_t cut = body.find("\xC3") + 1;
  // The first cut falls after "data: {" and the second between the two bytes of "é", so neither a
  // line nor a character may be decoded piece by piece.
  provider.answer(ProviderDouble::stream({body.substr(0, 7), body.substr(7, cut - 7), body.substr(cut)}));
  provider.answer(ProviderDouble::stream({body}));

  Log log;
  auto reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_TRUE(reply) << reply.error().message;
  // The second input line holds the whole argument text so far, not only the new piece. "after
  // done" is absent.
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"text:Hé", "text:llo", "start:read", "input:read:{\"pa",
                                                      "input:read:{\"path\":\"a\"}"}));
  ASSERT_EQ(reply->content.size(), 2u);
  EXPECT_EQ(reply->content[0], ContentPart::text("Héllo"));
  EXPECT_EQ(reply->content[1], ContentPart::tool_use("call_9", "read", json{{"path", "a"}}));
  EXPECT_EQ(reply->stop_reason, StopReason::tool_use());
  // The usage comes in an event after the finish reason, with an empty choices list. Stopping the
  // read at the finish reason would lose it.
  EXPECT_EQ(reply->usage, (TokenUsage{12, 5, 0, 0}));

  const auto seen = provider.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/v1/chat/completions");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  EXPECT_FALSE(seen[0].has_header("x-opencode-session"));
  // Compares with what the body builder gives for an equal endpoint and request, so the step must
  // not alter the body on its way out.
  EXPECT_EQ(json::parse(seen[0].body), chat_request_body(endpoint(), request()));

  // The debug window saw the request, every event up to [DONE], and the outcome.
  ASSERT_EQ(recorder->requests.size(), 1u);
  EXPECT_EQ(recorder->requests[0].wire, "openai");
  EXPECT_EQ(recorder->requests[0].url, provider.base_url() + "/v1/chat/completions");
  // Two text pieces, two tool call pieces, the finish, the usage and [DONE] make 7; the event
  // after it is not recorded.
  EXPECT_EQ(recorder->named("sse").size(), 7u);
  EXPECT_EQ(recorder->named("response").back().value, (json{{"stop", "ToolUse"}}));
  EXPECT_TRUE(recorder->reports.empty());
}

TEST_F(StreamChat, ErrorStatusesBecomeThePersonsTexts) {
  // An answer of the provider with the text the person should get, whether it counts as out of
  // credit, and whether it goes into the error reports.
  struct Case {
    ProviderDouble::Answer answer;
    std::string text;
    bool out_of_credit;
    bool reported;
  };
  const std::string busy =
      "The model is very busy right now and couldn't take your request. Please try again in ";
  // A message found in a JSON body is shown after the status; a body that is not JSON is replaced
  // by the status and its phrase, so no HTML reaches the person. Busy answers get their own text,
  // with the wait taken from the message if it names one: "retry after 9s" becomes "about 9
  // seconds". Running out of credit shows the provider's words without the status and is the one
  // case not reported.
  std::vector<Case> cases = {
      {ProviderDouble::json(401, R"({"error":{"message":"Incorrect API key"}})"), "401 Incorrect API key",
       false, true},
      {ProviderDouble::json(500, "<html><body>Bad gateway</body></html>", "text/html"),
       "The provider answered 500 (Internal Server Error).", false, true},
      {ProviderDouble::json(503, "down"), busy + "a few seconds.", false, true},
      {ProviderDouble::json(429, R"({"error":{"message":"Model at capacity, retry after 9s"}})"),
       busy + "about 9 seconds.", false, true},
      {ProviderDouble::json(402, R"({"error":{"type":"insufficient_credit","message":"Buy more credit."}})"),
       "Buy more credit.", true, false},
  };
  for (auto& c : cases) {
    provider.answer(c.answer);
    // Cleared per case so that the count and reports[0] below belong to this case. The recorded
    // errors are not cleared, hence back() for the latest.
    recorder->reports.clear();
    Log log;
    auto reply = llm_stream_chat(endpoint(), request(), log.consumer());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message, c.text);
    EXPECT_EQ(reply.error().is_out_of_credit(), c.out_of_credit);
    EXPECT_EQ(recorder->named("error").back().value, (json{{"message", c.text}}));
    EXPECT_EQ(recorder->reports.size(), c.reported ? 1u : 0u) << c.text;
    if (c.reported) {
      EXPECT_EQ(recorder->reports[0].kind, "llm");
      EXPECT_EQ(recorder->reports[0].context, "OpenAi gpt-test");
    }
  }
}

TEST_F(StreamChat, AWholeJsonAnswerAndErrorsInsideTheStream) {
  // A plain JSON answer instead of a stream. The charset after the content type must not keep it
  // from being recognised.
  provider.answer(ProviderDouble::json(
      200,
      R"({"choices":[{"message":{"content":"<think>hm</think>Done","tool_calls":[]},"finish_reason":"length"}],"usage":{"prompt_tokens":3,"completion_tokens":4}})",
      "application/json; charset=utf-8"));
  Log log;
  auto reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_TRUE(reply) << reply.error().message;
  // The consumer gets events for a whole answer too. The <think> block is split off and announced
  // as thinking, and the reply's text leaves it out.
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"thinking", "text:Done"}));
  EXPECT_EQ(join_content_texts(reply->content), "Done");
  EXPECT_EQ(reply->stop_reason, StopReason::max_tokens());
  EXPECT_EQ(reply->usage, (TokenUsage{3, 4, 0, 0}));

  // Not the JSON content type in exactly that spelling: read as a stream.
  provider.answer(ProviderDouble::json(
      200, sse(R"({"choices":[{"delta":{"content":"S"},"finish_reason":"stop"}]})"), "Application/JSON"));
  reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(join_content_texts(reply->content), "S");

  // Data that is not JSON is skipped and the stream goes on, but an error object ends the step, so
  // the piece after it is never delivered.
  provider.answer(
      ProviderDouble::stream({sse(R"({"choices":[{"delta":{"content":"partial"}}]})"), "data: not json\n\n",
                              sse(R"({"error":{"message":"upstream died"}})"),
                              sse(R"({"choices":[{"delta":{"content":"never"}}]})")}));
  // A fresh log, since the first one still holds the lines of the earlier steps.
  Log second;
  reply = llm_stream_chat(endpoint(), request(), second.consumer());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "upstream died");
  // Text that was already streamed stays with the consumer although the step as a whole fails.
  EXPECT_EQ(second.snapshot(), (std::vector<std::string>{"text:partial"}));
}

TEST_F(StreamChat, AReplyCutOffMidStreamIsAnErrorNotAnEndOfTurn) {
  const std::string first = sse(R"({"choices":[{"delta":{"content":"Half"}}]})");
  // The second piece stops inside its JSON, with no blank line to complete the event.
  auto cut = ProviderDouble::stream({first, "data: {\"choi"});
  cut.cut = true;
  provider.answer(cut);
  Log log;
  auto reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_FALSE(reply);
  // Asks just for some text, as the wording for a broken connection is not fixed by this test.
  EXPECT_FALSE(reply.error().message.empty());
  // The complete event was delivered before the break; the half one gives no event.
  EXPECT_EQ(log.snapshot(), (std::vector<std::string>{"text:Half"}));

  // The body ended cleanly but neither [DONE] nor a finish reason came.
  provider.answer(ProviderDouble::stream({first}));
  reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "The connection closed before the reply was complete.");

  // A finish reason marks a whole answer even without [DONE].
  provider.answer(
      ProviderDouble::stream({first, sse(R"({"choices":[{"delta":{},"finish_reason":"stop"}]})")}));
  reply = llm_stream_chat(endpoint(), request(), log.consumer());
  ASSERT_TRUE(reply) << reply.error().message;
  EXPECT_EQ(reply->stop_reason, StopReason::end_turn());
}

TEST_F(StreamChat, StoppingMidStreamEndsAtOnceWithNoFurtherEventsOrReports) {
  // The 3 second gap keeps the second event far behind the first, so the stop request falls while
  // the step is waiting for data.
  auto slow = ProviderDouble::stream({sse(R"({"choices":[{"delta":{"content":"first"}}]})"),
                                      sse(R"({"choices":[{"delta":{"content":"second"}}]})")});
  slow.gap = std::chrono::milliseconds(3000);
  slow.stall = true;
  provider.answer(slow);

  std::stop_source stop;
  std::promise<void> first_seen;
  // Atomic because the consumer is called from the step while the test runs on its own thread.
  std::atomic<int> events{0};
  const StreamConsumer consumer = [&](const StreamEvent&) {
    // Fulfils the promise on the first event only; a second set_value would throw.
    if (events.fetch_add(1) == 0) first_seen.set_value();
  };
  // The task uses the consumer, the stop source and the fixture by reference. The future is
  // declared after them and so destroyed first, and a future from std::async waits for its task,
  // so an early return from an ASSERT cannot leave the task with dangling references.
  auto step = std::async(std::launch::async,
                         [&] { return llm_stream_chat(endpoint(), request(), consumer, stop.get_token()); });
  // Waits until the stream is really under way, so that the stop is tested mid-stream and not
  // before the request.
  ASSERT_EQ(first_seen.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const auto asked = std::chrono::steady_clock::now();
  stop.request_stop();
  // The limit is shorter than the gap of 3 seconds, so a step that noticed the stop only with the
  // next data would fail here.
  ASSERT_EQ(step.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(500));
  auto reply = step.get();
  ASSERT_FALSE(reply);
  // A stop is told apart from a failure: it comes back as a cancelled error, and the recorder gets
  // no response, no error and no report.
  EXPECT_TRUE(reply.error().is_cancelled());
  EXPECT_EQ(events.load(), 1);
  EXPECT_TRUE(recorder->named("response").empty());
  EXPECT_TRUE(recorder->named("error").empty());
  EXPECT_TRUE(recorder->reports.empty());
}

TEST_F(StreamChat, RequestsThatCannotBeSentFailBeforeAnyByteLeaves) {
  Log log;
  // A custom provider with its base URL emptied, so there is nowhere to send the request.
  auto no_base = endpoint("custom:lab");
  no_base.base_url.clear();
  auto reply = llm_stream_chat(no_base, request(), log.consumer());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message, "No base URL configured. Type /model-login to set one.");
  // The step fails before the request is recorded, but the failure itself is still recorded and
  // reported.
  EXPECT_TRUE(recorder->requests.empty());
  EXPECT_EQ(recorder->named("error").size(), 1u);
  EXPECT_EQ(recorder->reports.size(), 1u);

  auto bad_key = endpoint();
  // A header value cannot contain line breaks, so this key must make the step fail instead of
  // being sent.
  bad_key.api_key = "sk-one\r\nX-Injected: yes";
  reply = llm_stream_chat(bad_key, request(), log.consumer());
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().message.find("sk-one"), std::string::npos);  // the key is never shown

  auto bad_session = endpoint("opencode-go", "glm-4.6");
  // The same rule for the session id, which also travels as a header; here a lone newline is
  // enough.
  bad_session.session_id = "brisel-1\nx";
  reply = llm_stream_chat(bad_session, request(), log.consumer());
  ASSERT_FALSE(reply);
  // Checked once at the end for the three attempts together: none of them reached the provider.
  EXPECT_TRUE(provider.requests().empty());
}

TEST_F(StreamChat, OpenCodeModelsPickTheirWireFormat) {
  struct Case {
    const char* provider;
    const char* model;
    WireFormat format;
  };
  // For opencode-go the start of the model name decides, ignoring case: "Qwen3-Coder" matches,
  // while "my-gpt" and "Égpt" do not, because the name only ends in gpt. Names without a match
  // fall back to chat completions. For the other providers listed the model has no say, so
  // "claude-x" at openai stays with chat completions and "anything" at anthropic uses Anthropic
  // messages.
  const Case cases[] = {
      {"opencode-go", "MiniMax-M2", WireFormat::AnthropicMessages},
      {"opencode-go", "Qwen3-Coder", WireFormat::AnthropicMessages},
      {"opencode-go", "claude-sonnet-5-5", WireFormat::AnthropicMessages},
      {"opencode-go", "gpt-5", WireFormat::Responses},
      {"opencode-go", "gpt", WireFormat::Responses},
      {"opencode-go", "grok-code", WireFormat::Responses},
      {"opencode-go", "muse-1", WireFormat::Responses},
      {"opencode-go", "glm-4.6", WireFormat::ChatCompletions},
      {"opencode-go", "my-gpt", WireFormat::ChatCompletions},
      {"opencode-go", "\xC3\x89gpt", WireFormat::ChatCompletions},
      {"anthropic", "anything", WireFormat::AnthropicMessages},
      {"openai", "claude-x", WireFormat::ChatCompletions},
      {"openrouter", "claude-x", WireFormat::ChatCompletions},
      {"custom:x", "claude-x", WireFormat::ChatCompletions},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_wire_format(endpoint(c.provider, c.model)), c.format) << c.model;

  // The session header goes along with chat-completion steps of OpenCode Go.
  auto go = endpoint("opencode-go", "glm-4.6");
  // The first test of this fixture checks the opposite case, an openai step without a session id
  // that must not send the header.
  go.session_id = "brisel-abc";
  provider.answer(
      ProviderDouble::stream({sse(R"({"choices":[{"delta":{"content":"ok"}}]})"), sse("[DONE]")}));
  Log log;
  ASSERT_TRUE(llm_stream_chat(go, request(), log.consumer()));
  EXPECT_EQ(provider.requests().back().header("x-opencode-session"), "brisel-abc");
}

TEST_F(StreamChat, StepsRunSideBySideOnTheSharedClient) {
  // Queued once, yet it serves the six calls below, each with the whole stream.
  provider.answer(ProviderDouble::stream({sse(R"({"choices":[{"delta":{"content":"a"}}]})"),
                                          sse(R"({"choices":[{"delta":{"content":"b"}}]})"), sse("[DONE]")}));
  std::vector<std::future<Result<ModelReply>>> steps;
  for (int i = 0; i < 6; ++i)
    steps.push_back(std::async(std::launch::async, [&] {
      // Endpoint and request are built inside the task, so the steps share the fixture's data for
      // reading but no endpoint or request object.
      return llm_stream_chat(endpoint(), request(), [](const StreamEvent&) {});
    }));
  for (auto& step : steps) {
    auto reply = step.get();
    ASSERT_TRUE(reply) << reply.error().message;
    // Mixed-up streams would show here, as each reply must hold exactly one "a" and one "b" in
    // order.
    EXPECT_EQ(join_content_texts(reply->content), "ab");
  }
  EXPECT_EQ(provider.requests().size(), 6u);
}

TEST_F(StreamChat, OneShotAnswersJoinTextsAndTurnRefusalsIntoErrors) {
  // A finish reason of "length" is no error for a one-shot question: the text that came is the
  // answer.
  provider.answer(ProviderDouble::stream(
      {sse(R"({"choices":[{"delta":{"content":"Tidy Timer"},"finish_reason":"length"}]})"), sse("[DONE]")}));
  auto name = llm_ask_once(endpoint(), kSuggestAppNameSystem, "a timer app", 2048, true);
  ASSERT_TRUE(name) << name.error().message;
  EXPECT_EQ(*name, "Tidy Timer");
  const auto sent = json::parse(provider.requests().back().body);
  // The expected JSON is put together as text, so this works only while the system prompt has no
  // quotes, backslashes or line breaks, which would need escaping.
  EXPECT_EQ(sent["messages"], json::parse(R"([{"content":")" + std::string(kSuggestAppNameSystem) +
                                          R"(","role":"system"},{"content":"a timer app","role":"user"}])"));
  // A request with no tools leaves the field out instead of sending an empty list.
  EXPECT_FALSE(sent.contains("tools"));

  // A filtered answer becomes an error even though text arrived with it; that text is dropped, and
  // the reason is shown with a space in place of the underscore.
  provider.answer(ProviderDouble::stream(
      {sse(R"({"choices":[{"delta":{"content":"Some text"},"finish_reason":"content_filter"}]})"),
       sse("[DONE]")}));
  auto refused = llm_ask_once(endpoint(), "", "q", 100, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The model declined: content filter");
}

}  // namespace
}  // namespace doskel::core::llm
