// A model's render_ui call as a real Anthropic Messages stream brings it,
// from the provider double on 127.0.0.1 to the page on screen.
#include <gtest/gtest.h>

#include "app/agent/turn/tool_call.hpp"
#include "core/llm/stream_chat.hpp"
#include "core/tests/support/provider_double.hpp"
#include "turn_fixture.hpp"

namespace doskel::app {
namespace {

using core::llm::ChatMessage;
using core::llm::ContentPart;
using doskel::testing::ProviderDouble;
using nlohmann::json;
using testing::EventLog;
using RenderFromModel = testing::TurnFixture;

// Builds one server-sent event. The empty line at the end is what closes it; without the second
// newline the next event would run into this one.
std::string event(const std::string& type, const std::string& data) {
  return "event: " + type + "\ndata: " + data + "\n\n";
}

TEST_F(RenderFromModel, ToolUseOfAStreamedReplyPutsThePageOnScreen) {
  ProviderDouble provider;
  // The tool input arrives in two pieces, cut inside the html string right after the body tag.
  // Neither piece is valid JSON alone, so the call can be read only once the two are joined.
  provider.answer(ProviderDouble::stream({
      event("message_start",
            R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1}}})"),
      event(
          "content_block_start",
          R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_01","name":"render_ui","input":{}}})"),
      event(
          "content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"{\"title\":\"Timer\",\"html\":\"<html><body>"}})"),
      event(
          "content_block_delta",
          R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":"<h1>Tea timer</h1></body></html>\"}"}})"),
      event("content_block_stop", R"({"type":"content_block_stop","index":0})"),
      event("message_delta",
            R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":30}})"),
      event("message_stop", R"({"type":"message_stop"})"),
  }));
  core::llm::ModelEndpoint endpoint;
  endpoint.provider = *core::llm::parse_provider("anthropic");
  endpoint.base_url = provider.base_url();
  endpoint.model = "claude-test";
  endpoint.api_key = "sk-ant";
  std::vector<ChatMessage> messages{{{ContentPart::text("A tea timer")}, core::llm::Role::User}};
  // The callback drops the streamed events, because this test works on the finished reply: the
  // tool uses are collected from its content after the stream has ended.
  auto reply = core::llm::llm_stream_chat(endpoint, {"sys", messages, {}, 1024, false},
                                          [](const core::llm::StreamEvent&) {});
  ASSERT_TRUE(reply) << reply.error().message;

  // Created before the calls are handled, so that it is already listening when the render event
  // goes out.
  EventLog renders("agent://render");
  std::vector<ToolAnswer> answers;
  for (const auto& use : core::llm::collect_content_tool_uses(reply->content))
    answers.push_back(handle_tool_call(turn, use.name, use.input));

  ASSERT_EQ(answers.size(), 1u);
  // The second field is false for a call that worked; the text is the answer meant for the model.
  EXPECT_EQ(answers[0], (ToolAnswer{"The interface is now on screen.", false}));
  const auto payloads = renders.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["title"], "Timer");
  // Nothing in this test sets 7: it is the task of the turn that the fixture provides.
  EXPECT_EQ(payloads[0]["task"], 7);
  // The event names the page by its id, and the html is looked up under that id. It has to equal
  // the two streamed pieces joined, with nothing lost at the cut.
  EXPECT_EQ(state.pages.page_html(payloads[0]["id"].get<std::string>()),
            "<html><body><h1>Tea timer</h1></body></html>");
  ASSERT_TRUE(turn.page);
  EXPECT_EQ(turn.page->title, "Timer");
}

}  // namespace
}  // namespace doskel::app
