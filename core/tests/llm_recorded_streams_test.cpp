// Real answers recorded from providers, replayed byte for byte by a double on
// 127.0.0.1: once whole and once one byte per write. What each recording
// plainly holds (its text, its tool calls with their whole arguments, its
// token counts and how it ended) must come out of the step unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "core/llm/stream_chat.hpp"
#include "base/error.hpp"
#include "core/llm/stream_exchange.hpp"
#include "support/provider_double.hpp"
#include "support/recording_recorder.hpp"
#include "source_tree.hpp"

namespace doskel::core::llm {
namespace {

using doskel::testing::ProviderDouble;
using doskel::testing::RecordingRecorder;
using nlohmann::json;

// Opens the file in binary mode so that line endings reach the decoder as recorded. A file that
// cannot be opened gives an empty string, which the main test checks for before replaying.
std::string read_recording(const std::string& name) {
  std::ifstream in(doskel::testing::source_dir() + "/core/tests/recorded_streams/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Keeps the finished reply beside what the consumer saw on the way, so that a test can compare the
// two.
struct Replayed {
  Result<ModelReply> reply;
  std::string streamed_text;
  std::map<std::string, std::string> last_input;  // per tool: the whole input streamed
};

// Each test gets a fresh fixture and with it its own provider double. The user message is the same
// throughout, since the recorded answer does not depend on what is asked.
struct Replay : ::testing::Test {
  ProviderDouble provider;
  std::shared_ptr<RecordingRecorder> recorder = RecordingRecorder::install();
  std::vector<ChatMessage> messages{{{ContentPart::text("Hi")}, Role::User}};

  // Points a real provider id at the local double. The id must be one that parse_provider knows,
  // because its result is dereferenced without a check.
  ModelEndpoint endpoint(const char* provider_id, const char* model) {
    ModelEndpoint e;
    e.provider = *parse_provider(provider_id);
    e.base_url = provider.base_url() + "/v1";
    e.model = model;
    e.api_key = "sk-test";
    return e;
  }

  // The answer is handed to the double before the request goes out, so it is ready when the client
  // connects. The events are gathered during the call and the finished reply is stored after it.
  Replayed run(const ModelEndpoint& endpoint, ProviderDouble::Answer answer) {
    provider.answer(std::move(answer));
    Replayed out;
    const StreamConsumer consumer = [&](const StreamEvent& e) {
      if (e.kind == StreamEvent::Kind::Text) out.streamed_text += e.text;
      // Text is appended but tool input replaces the earlier value, because each event carries the
      // whole input so far. What remains is the last and complete one. The tool's name is the key,
      // so two calls of one tool in a single reply would share an entry.
      if (e.kind == StreamEvent::Kind::ToolInput) out.last_input[std::string(e.name)] = e.input;
    };
    out.reply = llm_stream_chat(endpoint, ChatRequest{"sys", messages, {}, 4096, false}, consumer);
    return out;
  }
};

// The tool calls of a reply as "id name input" lines, readable when they
// differ.
std::vector<std::string> tool_uses(const std::vector<ContentPart>& content) {
  std::vector<std::string> out;
  for (const auto& part : content)
    if (const auto* use = part.as<ContentPart::ToolUse>())
      out.push_back(use->id + " " + use->name + " " + use->input.dump());
  return out;
}

TEST_F(Replay, RecordedStreamsDecodeWholeAndOneByteAtATime) {
  // Pairs a recording with the provider and model that select its stream format, followed by what
  // the decoded reply must hold.
  struct Case {
    const char* file;
    const char* provider;
    const char* model;
    std::string text;
    std::vector<ContentPart> tools;
    StopReason stop;
    TokenUsage usage;
  };
  // The rows cover three stream formats, each in a folder of its own, and the endings by plain
  // stop, tool call and token limit. The length recording ends after one output token, so its text
  // is just an open brace and a quote.
  const Case cases[] = {
      {"chat/openai-gpt4o-text.sse",
       "openai",
       "gpt-4o",
       "I'm unable to provide real-time weather updates. To get the current weather in San Francisco, I "
       "recommend checking a reliable weather website or a weather app.",
       {},
       StopReason::end_turn(),
       TokenUsage{14, 30, 0, 0}},
      {"chat/openai-gpt4o-parallel-tools.sse",
       "openai",
       "gpt-4o",
       "",
       {ContentPart::tool_use("call_JMW1whyEaYG438VE1OIflxA2", "GetWeatherArgs",
                              json{{"city", "Edinburgh"}, {"country", "GB"}, {"units", "c"}}),
        ContentPart::tool_use("call_DNYTawLBoN8fj3KN6qU9N1Ou", "get_stock_price",
                              json{{"ticker", "AAPL"}, {"exchange", "NASDAQ"}})},
       StopReason::tool_use(),
       TokenUsage{149, 60, 0, 0}},
      {"chat/openai-gpt4o-length.sse",
       "openai",
       "gpt-4o",
       "{\"",
       {},
       StopReason::max_tokens(),
       TokenUsage{79, 1, 0, 0}},
      // Every delta after the first repeats the call with "id": "".
      {"chat/alibaba-qwen-tool-call.sse",
       "custom",
       "qwen3-max",
       "",
       {ContentPart::tool_use("call_eee11723464a4b9eb8cee71d", "weather",
                              json{{"location", "San Francisco"}})},
       StopReason::tool_use(),
       TokenUsage{295, 22, 0, 0}},
      {"anthropic/sdk-tool-use.sse",
       "anthropic",
       "claude-sonnet-4-20250514",
       "I'll check the current weather in Paris for you.",
       {ContentPart::tool_use("toolu_01NRLabsLyVHZPKxbKvkfSMn", "get_weather", json{{"location", "Paris"}})},
       StopReason::tool_use(),
       TokenUsage{377, 65, 0, 0}},
      {"anthropic/sonnet45-thinking-text.sse",
       "anthropic",
       "claude-sonnet-4-5",
       "925 \xC3\xB7 5 = 185",
       {},
       StopReason::end_turn(),
       TokenUsage{69, 53, 0, 0}},
      {"responses/gpt5-summary-then-tool.sse",
       "opencode-go",
       "gpt-5.1-codex-max",
       "",
       {ContentPart::tool_use("call_AB6AaRZ1FYZB2RwS6A5vbdqn", "calculator",
                              json{{"a", 12}, {"b", 7}, {"op", "add"}})},
       StopReason::tool_use(),
       TokenUsage{134, 28, 0, 0}},
      {"responses/gpt5-text.sse",
       "opencode-go",
       "gpt-5.1-codex-max",
       "The final result is **570**.",
       {},
       StopReason::end_turn(),
       TokenUsage{299, 12, 0, 0}},
  };

  for (const auto& c : cases) {
    const std::string body = read_recording(c.file);
    // Stops here when the recording is missing, as an empty stream would otherwise fail further on
    // with a misleading message.
    ASSERT_FALSE(body.empty()) << c.file;
    std::vector<std::string> bytes;
    bytes.reserve(body.size());
    // Makes a string of one character from each byte, so the stream is offered in as many pieces
    // as the recording has bytes.
    for (char b : body) bytes.emplace_back(1, b);

    // The second pass puts breaks inside field names, JSON values and the blank lines between
    // events. The decoder has to carry unfinished input over from one piece to the next to give
    // the same result as the first pass.
    for (const bool bytewise : {false, true}) {
      SCOPED_TRACE(std::string(c.file) + (bytewise ? " one byte at a time" : " whole"));
      const auto replayed =
          run(endpoint(c.provider, c.model), ProviderDouble::stream(bytewise ? bytes : std::vector{body}));
      ASSERT_TRUE(replayed.reply) << replayed.reply.error().message;
      const auto& reply = *replayed.reply;
      EXPECT_EQ(join_content_texts(reply.content), c.text);
      // The text shown while streaming must equal the text of the finished reply, with nothing
      // lost or sent twice.
      EXPECT_EQ(replayed.streamed_text, c.text);
      EXPECT_EQ(tool_uses(reply.content), tool_uses(c.tools));
      for (const auto& part : c.tools) {
        const auto* use = part.as<ContentPart::ToolUse>();
        // Checked before the lookup below, since at() throws for a tool that streamed no input.
        ASSERT_TRUE(replayed.last_input.contains(use->name)) << use->name;
        // Compares parsed values, so spacing or key order in the streamed text makes no
        // difference.
        EXPECT_EQ(json::parse(replayed.last_input.at(use->name)), use->input) << use->name;
      }
      EXPECT_EQ(reply.stop_reason, c.stop);
      EXPECT_EQ(reply.usage, c.usage);
    }
  }
}

TEST_F(Replay, RecordedThinkingKeepsItsWholeTextAndSignature) {
  const auto replayed = run(endpoint("anthropic", "claude-sonnet-4-5"),
                            ProviderDouble::stream({read_recording("anthropic/sonnet45-thinking-text.sse")}));
  ASSERT_TRUE(replayed.reply) << replayed.reply.error().message;
  const auto& content = replayed.reply->content;
  // The thinking comes first and the answer second. The main test joins text parts alone, so it
  // would not notice if the thinking were lost.
  ASSERT_EQ(content.size(), 2u);
  const auto* thinking = content[0].as<ContentPart::Opaque>();
  ASSERT_TRUE(thinking);
  EXPECT_EQ(thinking->value.at("thinking"),
            "The previous result was 925. Now I need to divide that by 5.\n\n925 \xC3\xB7 5 = 185");
  // The start of the signature is enough to show that it was kept with the thinking and not
  // dropped or replaced.
  EXPECT_TRUE(thinking->value.at("signature").get<std::string>().starts_with("EvQBCkYICxgCKkAxhD4N"));
}

TEST_F(Replay, ASuccessThatIsNotAnEventStreamSaysSo) {
  struct Case {
    const char* provider;
    const char* model;
    const char* content_type;
    const char* body;
    std::string message;
  };
  const std::string html = "<html><body><h1>Welcome</h1>\n\n<p>Sign in to continue.</p></body></html>";
  // The content type is repeated in the message just as the server sent it, with its charset. The
  // label is compared without regard to case or charset, so "Text/Event-Stream; charset=utf-8"
  // counts as a stream and its empty body is reported as a cut reply.
  const Case cases[] = {
      {"openai", "gpt-4o", "text/html", html.c_str(),
       "The server answered with something other than an event stream (text/html)."},
      {"opencode-go", "gpt-5", "text/html; charset=utf-8", html.c_str(),
       "The server answered with something other than an event stream (text/html; charset=utf-8)."},
      // This format has no whole-document answer: JSON is not a stream either.
      {"anthropic", "claude-sonnet-4-5", "application/json", R"({"type":"message","content":[]})",
       "The server answered with something other than an event stream (application/json)."},
      // Labelled a stream but empty: the reply was cut off, as before.
      {"openai", "gpt-4o", "text/event-stream", "", kStreamCutText},
      {"anthropic", "claude-sonnet-4-5", "Text/Event-Stream; charset=utf-8", "", kStreamCutText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.content_type);
    // The helper is used for its status, body and content type; the body need not be JSON.
    auto answer = ProviderDouble::json(200, c.body, c.content_type);
    const auto replayed = run(endpoint(c.provider, c.model), answer);
    ASSERT_FALSE(replayed.reply);
    EXPECT_EQ(replayed.reply.error().message, c.message);
  }

  // A real stream labelled wrongly is still read: its events arrive.
  auto mislabelled = ProviderDouble::stream({read_recording("chat/openai-gpt4o-length.sse")});
  // The label alone must not reject an answer. The events decode as before, and the stop reason
  // below can only come from reading them.
  mislabelled.content_type = "text/plain";
  const auto replayed = run(endpoint("openai", "gpt-4o"), mislabelled);
  ASSERT_TRUE(replayed.reply) << replayed.reply.error().message;
  EXPECT_EQ(replayed.reply->stop_reason, StopReason::max_tokens());
}

}  // namespace
}  // namespace doskel::core::llm
