// The step loop against the provider double speaking Anthropic Messages
// streaming on 127.0.0.1, and the context fitting it relies on.
#include "app/agent/turn/turn_loop.hpp"

#include <gtest/gtest.h>

#include "anthropic_stream.hpp"
#include "app/agent/turn/context_fit.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "core/tests/support/provider_double.hpp"
#include "turn_fixture.hpp"

namespace doskel::app {
namespace {

using core::llm::ChatMessage;
using core::llm::ContentPart;
using core::llm::Role;
using doskel::testing::ProviderDouble;
using nlohmann::json;
using testing::EventLog;
using testing::sse;
using testing::text_reply;
using testing::tool_reply;

// Drives run_turn_steps alone, without the set-up and the stored turn rows of a whole task.
// Answers are queued on the provider before run(), and the two logs listen from construction on.
class TurnLoop : public testing::TurnFixture {
 protected:
  TurnLoop() {
    core::llm::ModelEndpoint endpoint;
    endpoint.provider = *core::llm::parse_provider("anthropic");
    // Points the Anthropic client at the double, so no call leaves the machine.
    endpoint.base_url = provider.base_url();
    endpoint.model = "claude-test";
    endpoint.api_key = "sk-ant";
    turn.endpoint = endpoint;
    turn.request = "A tea timer";
    turn.language = "en";
    input.system_prompt = "You build apps.";
    input.tools = {{json{{"type", "object"}}, "render_ui", "Shows a page."}};
  }
  // Adds to turn.conversation, so a test that runs twice clears it in between to start the second
  // run from nothing.
  Result<void> run() {
    return run_turn_steps(turn, input, ChatMessage{{ContentPart::text(turn.request)}, Role::User});
  }

  ProviderDouble provider;
  TurnLoopInput input;
  EventLog done{"agent://done"};
  EventLog deltas{"agent://delta"};
};

TEST_F(TurnLoop, ARenderedAppIsSavedAndTheTurnEndsWithDone) {
  provider.answer(tool_reply("render_ui", {{"title", "Timer"}, {"html", "<html><body>tea</body></html>"}}));
  provider.answer(text_reply({"Your ", "timer is ready."}));
  ASSERT_TRUE(run());

  // The task number 7 is the one TurnFixture gives the turn.
  EXPECT_EQ(done.payloads(),
            (std::vector<json>{{{"text", "Your timer is ready."}, {"rendered", true}, {"task", 7}}}));
  // Each streamed piece is sent as its own delta, and done then carries the joined text.
  ASSERT_EQ(deltas.payloads().size(), 2u);
  EXPECT_EQ(deltas.payloads()[0]["text"], "Your ");
  ASSERT_TRUE(turn.screen_app);
  auto versions = state.store->versions(turn.screen_app->id);
  ASSERT_TRUE(versions && *versions);
  EXPECT_EQ((*versions)->prompt, "A tea timer");
  EXPECT_EQ((*versions)->versions.front().kind, "created");
  // request, assistant tool use, tool results, final answer.
  ASSERT_EQ(turn.conversation.size(), 4u);
  EXPECT_EQ(turn.conversation[2].content[0],
            ContentPart::tool_result("toolu_1", "The interface is now on screen.", false));
  // The second step sent the tool result back.
  auto seen = provider.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].body.find("The interface is now on screen."), std::string::npos);
}

TEST_F(TurnLoop, AStatsRequestCountsItsPageButKeepsNothing) {
  TurnStats stats(state, turn.task_id, false);
  // The turn keeps a plain pointer to this local, so the record must live until the run is over.
  turn.stats = &stats;
  input.stats_request = true;
  provider.answer(tool_reply("render_ui", {{"html", "<html><body>numbers</body></html>"}}));
  provider.answer(text_reply({"Here."}));
  ASSERT_TRUE(run());
  EXPECT_EQ(stats.record.renders, 1);
  EXPECT_EQ(stats.record.steps, 2);
  EXPECT_EQ(stats.record.tool_calls, 1);
  // The length of the page in bytes: 6 + 6 for the opening tags, 7 for "numbers" and 7 + 7 for the
  // closing tags.
  EXPECT_EQ(stats.record.html_bytes, 33);
  EXPECT_EQ(stats.record.usage.input, 20u);
  EXPECT_TRUE(stats.record.first_token_ms.has_value());
  EXPECT_TRUE(state.store->list_apps()->empty());
  // rendered tells that a page was shown, not that it was saved: it is true here with an empty
  // library.
  EXPECT_EQ(done.payloads().at(0)["rendered"], true);
}

TEST_F(TurnLoop, StopReasonsEndTheTurnAsThePersonShouldSeeThem) {
  // The second argument is the stop reason the stream ends with. Running out of output still
  // counts as an answer, so the run succeeds and a note is added.
  provider.answer(text_reply({"Half an ans"}, "max_tokens"));
  ASSERT_TRUE(run());
  EXPECT_EQ(done.payloads().at(0)["text"],
            "Half an ans\n\n(The response hit the output limit and was cut short.)");
  EXPECT_EQ(done.payloads().at(0)["rendered"], false);

  // A refusal takes back the request that got no answer.
  turn.conversation.clear();
  provider.answer(text_reply({}, "refusal"));
  auto refused = run();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The model declined this request.");
  EXPECT_EQ(refused.error().kind, ErrorKind::Refused);
  EXPECT_TRUE(turn.conversation.empty());
}

TEST_F(TurnLoop, TheStepLimitStopsATurnThatKeepsCallingTools) {
  input.max_steps = 1;
  provider.answer(tool_reply("render_ui", {{"html", "<p>x</p>"}}));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "Stopped after too many steps.");
  EXPECT_EQ(provider.requests().size(), 1u);
  // The completed step stays in the conversation.
  EXPECT_EQ(turn.conversation.size(), 3u);
}

TEST_F(TurnLoop, AnOverflowIsRetriedOnceWithAHalvedBudget) {
  const std::string too_long =
      R"({"type":"error","error":{"type":"invalid_request_error","message":"prompt is too long: 210000 tokens > 200000 maximum"}})";
  // The first call fails for length and the retry inside the same run gets the next queued answer.
  provider.answer(ProviderDouble::json(400, too_long));
  provider.answer(text_reply({"Fits now."}));
  ASSERT_TRUE(run());
  EXPECT_EQ(done.payloads().at(0)["text"], "Fits now.");

  turn.conversation.clear();
  provider.answer(ProviderDouble::json(400, too_long));
  provider.answer(ProviderDouble::json(400, too_long));
  auto result = run();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, kContextTooLong);
  // Two calls from each run: the second overflow in a row ends the turn with no third attempt.
  EXPECT_EQ(provider.requests().size(), 4u);
  EXPECT_TRUE(turn.conversation.empty());
}

TEST(ContextSizes, BudgetOutputRoomAndWindow) {
  // 5% of the window is held back, then a third of it for the answer, then the 5000: 95000 - 33333
  // - 5000 = 56667. The retry's budget on the next line is half of that, rounded down.
  EXPECT_EQ(context_budget(100000, 5000, false), 56667u);
  EXPECT_EQ(context_budget(100000, 5000, true), 28333u);
  // With a large window the room for the answer stops at 64000 and is no longer a third.
  EXPECT_EQ(context_budget(2000000, 7, false), 1900000u - 64000u - 7u);
  // When the fixed part alone is larger than the window the budget is 0; an unsigned subtraction
  // would wrap round to a huge number.
  EXPECT_EQ(context_budget(9000, 100000, false), 0u);
  // Only 8192 - 6000 = 2192 tokens are left, yet 4096 are granted. At the other end the grant
  // stops at 64000, however much is free.
  EXPECT_EQ(max_output_tokens(8192, 6000), 4096u);
  EXPECT_EQ(max_output_tokens(1000000, 10000), 64000u);
  core::llm::ModelEndpoint small;
  small.context_window = 4000;
  // A stated window below 8192 is raised to it, so the sizes are not worked out from a tiny
  // number.
  EXPECT_EQ(context_window_of(small), 8192u);

  struct Case {
    std::string error;
    std::uint64_t estimate;
    bool overflow;
  };
  // The window is 1000 in every case. A message that names the overflow counts at any estimate,
  // here 10. A bare sending error counts only when the estimate is over half the window, so 500
  // doesn't and 501 does. A rate limit doesn't, even at 900.
  for (const auto& c : std::vector<Case>{{"HTTP 413 Payload Too Large", 10, true},
                                         {"Too Many Input Tokens", 10, true},
                                         {"error sending request for url", 500, false},
                                         {"error sending request for url", 501, true},
                                         {"HTTP 429 rate limited", 900, false}})
    EXPECT_EQ(is_context_overflow(c.error, c.estimate, 1000), c.overflow) << c.error;
}

// Takes the role first for easier reading; ChatMessage itself holds the content first.
ChatMessage msg(Role role, std::vector<ContentPart> parts) { return {std::move(parts), role}; }

TEST(ContextFit, OlderPartsShrinkButTheNewestInputOfEachToolStays) {
  const json big = {{"data", std::string(30000, 'a')}};
  // One character over the length that is left alone; the 4000 letters k in the next message are
  // exactly at it.
  const std::string long_text(4001, 'x');
  std::vector<ChatMessage> conversation{
      msg(Role::User, {ContentPart::text(long_text), ContentPart::image("image/png", "AAAA")}),
      msg(Role::Assistant,
          {ContentPart::text(std::string(4000, 'k')), ContentPart::tool_use("t1", "read_file", big)}),
      msg(Role::User, {ContentPart::tool_result("t1", std::string(600, 'r'))}),
      msg(Role::Assistant,
          {ContentPart::opaque(json{{"sig", "s"}}, false), ContentPart::tool_use("t2", "read_file", big)}),
      msg(Role::User, {ContentPart::tool_result("t2", std::string(601, 'r'))}),
      msg(Role::Assistant, {ContentPart::tool_use("t3", "read_file", big)}),
      msg(Role::User, {ContentPart::tool_result("t3", "ok")}),
      msg(Role::Assistant, {ContentPart::text("done")}),
  };
  // A budget of 0 can't be met, so every kind of shrinking is applied and the result shows how far
  // it goes.
  auto fitted = fit_context(conversation, 0);
  const json omitted = {{"omitted", "Older input removed to fit the model's context."}};
  const auto& m = fitted.messages;
  ASSERT_EQ(m.size(), conversation.size());  // only the request is left to keep: nothing dropped
  // A long text is cut to its first 2000 characters and a notice, so the 4001 letters lose about
  // half.
  EXPECT_EQ(m[0].content[0],
            ContentPart::text(std::string(2000, 'x') +
                              "\n\n[\xE2\x80\xA6the rest was removed to fit the model's context.]"));
  EXPECT_EQ(m[0].content[1], ContentPart::text("[A picture was removed to fit the model's context.]"));
  EXPECT_EQ(m[1].content[0], conversation[1].content[0]);
  // t1 and t2 are older inputs of read_file and are replaced. t3, the newest input of that tool,
  // stays whole although it is just as large.
  EXPECT_EQ(m[1].content[1], ContentPart::tool_use("t1", "read_file", omitted));
  // A result of 600 characters stays; the 601 in t2's result are replaced by a notice below.
  EXPECT_EQ(m[2], conversation[2]);
  // The opaque part is gone altogether, leaving the tool use as the message's only part.
  EXPECT_EQ(m[3].content, std::vector<ContentPart>{ContentPart::tool_use("t2", "read_file", omitted)});
  EXPECT_EQ(m[4].content[0],
            ContentPart::tool_result("t2", "[Older result removed to fit the model's context.]"));
  EXPECT_EQ(m[5], conversation[5]);
  EXPECT_LT(fitted.after, fitted.before);
  // The stored conversation stays whole.
  EXPECT_EQ(conversation[3].content.size(), 2u);
}

TEST(ContextFit, OldExchangesAreDroppedUpToTheLastRequest) {
  // Each letter block is far over the budget of 10, so both old exchanges have to go, while the
  // last request stays whatever its size.
  std::vector<ChatMessage> conversation{msg(Role::User, {ContentPart::text(std::string(3000, 'a'))}),
                                        msg(Role::Assistant, {ContentPart::text("one")}),
                                        msg(Role::User, {ContentPart::text(std::string(3000, 'b'))}),
                                        msg(Role::Assistant, {ContentPart::text("two")}),
                                        msg(Role::User, {ContentPart::text("now")})};
  auto fitted = fit_context(conversation, 10);
  ASSERT_EQ(fitted.messages.size(), 1u);
  // The notice goes into the request's own message as its first part, so the list still starts
  // with one user message and not two in a row.
  EXPECT_EQ(
      fitted.messages[0].content,
      (std::vector<ContentPart>{
          ContentPart::text("[Earlier parts of this conversation were removed to fit the model's context.]"),
          ContentPart::text("now")}));

  // What fits goes as it is.
  auto whole = fit_context(conversation, 100000);
  // Under the budget nothing is shortened and no notice is added, so both sizes are equal.
  EXPECT_EQ(whole.messages, conversation);
  EXPECT_EQ(whole.before, whole.after);
}

}  // namespace
}  // namespace doskel::app
