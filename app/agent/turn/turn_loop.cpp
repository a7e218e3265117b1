#include "app/agent/turn/turn_loop.hpp"

#include <algorithm>
#include <mutex>
#include <optional>
#include <variant>

#include "app/agent/turn/context_fit.hpp"
#include "app/agent/turn/tool_call.hpp"
#include "app/agent/turn/turn_app_save.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "app/agent/turn/turn_settings.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/privacy/request_scrub.hpp"
#include "app/state/app_state.hpp"
#include "base/text/utf8.hpp"
#include "core/connectors/app_library/app_library_tools.hpp"
#include "core/llm/stream_chat.hpp"
#include "core/privacy/privacy_slot.hpp"
#include "core/screen/tiled_screen.hpp"
#include "core/tools/page_in_answer.hpp"

namespace doskel::app {

namespace {

using core::llm::ChatMessage;
using core::llm::ContentPart;
using core::llm::StopReason;

std::vector<core::ToolSpec> tools_to_send(const TurnState& turn, const TurnLoopInput& input) {
  std::vector<core::ToolSpec> tools(input.tools.begin(), input.tools.end());
  for (const auto& spec : turn.tools.granted_specs)
    if (std::none_of(tools.begin(), tools.end(),
                     [&](const core::ToolSpec& t) { return t.name == spec.name; }))
      tools.push_back(spec);
  return tools;
}

// The tool-call handler runs only tools this turn sent to the model.
void note_offered(TurnState& turn, const std::vector<core::ToolSpec>& tools) {
  auto& names = turn.tools.offered_names;
  for (const auto& tool : tools)
    if (std::find(names.begin(), names.end(), tool.name) == names.end()) names.push_back(tool.name);
}

Result<void> fail_step(TurnState& turn, std::size_t start_length, Error error) {
  drop_unanswered_request(turn.conversation, start_length);
  return fail(std::move(error));
}

void record_usage(TurnState& turn, const core::llm::TokenUsage& usage) {
  auto& u = turn.stats().record.usage;
  u.input += usage.input_tokens;
  u.output += usage.output_tokens;
  u.cache_read += usage.cache_read_tokens;
  u.cache_write += usage.cache_write_tokens;
}

// A page refused for its size is not carried on in the conversation: it
// would be sent back to the model at every later step and kept in memory
// for the whole conversation.
void leave_out_refused_page(ChatMessage& assistant, const std::string& use_id) {
  for (auto& part : assistant.content) {
    auto* use = std::get_if<ContentPart::ToolUse>(&part.value);
    if (!use || use->id != use_id || !use->input.is_object()) continue;
    auto html = use->input.find("html");
    if (html == use->input.end() || !html->is_string()) continue;
    const std::size_t bytes = html->get_ref<const std::string&>().size();
    if (bytes <= core::kAppHtmlLimit) continue;
    *html = "[A page of " + std::to_string(bytes) + " bytes was left out: it was too large to show.]";
  }
}

// Runs the step's tool calls and keeps what they put on screen. Answers
// whether an app was shown.
bool run_tool_calls(TurnState& turn, const std::vector<core::llm::ToolUseRecord>& uses) {
  const bool stats_request = turn.context.request.stats;
  turn.page.reset();
  turn.app_save_pending = false;
  // What the screen looked like before the calls: windows the model opens,
  // fills, moves or closes are kept with the app even when window 0 stays.
  const store::Windows windows_before = core::screen::stored_windows(turn.held.screen);
  const std::optional<std::int64_t> app_before =
      turn.screen_app ? std::optional(turn.screen_app->id) : std::nullopt;
  turn.stats().record.tool_calls += static_cast<std::int64_t>(uses.size());
  ChatMessage results{{}, core::llm::Role::User};
  for (const auto& use : uses) {
    ToolAnswer answer = handle_tool_call(turn, use.name, use.input);
    if (answer.is_error && !turn.conversation.empty())
      leave_out_refused_page(turn.conversation.back(), use.id);
    results.content.push_back(ContentPart::tool_result(use.id, std::move(answer.text), answer.is_error));
  }
  bool shown = false;
  if (turn.page) {
    shown = true;
    ++turn.stats().record.renders;
    turn.stats().record.html_bytes = static_cast<std::int64_t>(turn.page->html.size());
    if (!stats_request && !turn.shell()) {
      save_turn_app(turn, turn.page->title, turn.page->html);
      announce_turn_page_saved(turn);
      if (turn.screen_app) turn.stats().record.app_id = turn.screen_app->id;
      if (turn.services.save_windows) turn.services.save_windows(turn);
      save_turn_citations(turn);
    }
    turn.app_save_pending = false;
  } else {
    const bool windows_changed = core::screen::stored_windows(turn.held.screen) != windows_before;
    if (windows_changed && !stats_request && !turn.shell() && turn.services.save_windows)
      turn.services.save_windows(turn);
    const std::optional<std::int64_t> app_after =
        turn.screen_app ? std::optional(turn.screen_app->id) : std::nullopt;
    if (app_after != app_before) shown = true;
  }
  turn.conversation.push_back(std::move(results));
  return shown;
}

// What one step sends besides the conversation.
struct StepRequest {
  const std::string& system_prompt;  // scrubbed under privacy
  const std::vector<core::ToolSpec>& tools;
  const ScrubText& scrub;  // empty without privacy
};

std::string reveal_reply(TurnState& turn, std::string text) {
  if (!turn.stream.held) return text;
  flush_held_delta(turn);
  if (!turn.privacy) return text;
  auto lock = core::privacy::lock_privacy_store();
  if (!turn.privacy->open_for_reveal()) return text;
  return turn.privacy->reveal_in_text(text);
}

// Under privacy the whole request passes the scrubber at every step, not
// only what this turn added: the conversation may hold what was said to a
// model on this computer, an app opened from a file, windows and
// reference apps, all as the person wrote them.
Result<ScrubText> request_scrubber(TurnState& turn) {
  if (!turn.privacy_on()) return ScrubText{};
  if (!turn.privacy) return fail("Privacy protection is on, but its placeholders are not available.");
  return ScrubText([&turn](std::string_view text) { return turn.privacy->scrub_text(text); });
}

// One model call of a step, asked once more with less of the conversation
// when the provider says the request was too long.
Result<core::llm::ModelReply> ask_model(TurnState& turn, const TurnLoopInput& input,
                                        const StepRequest& step) {
  const auto& endpoint = turn.endpoint();
  const std::uint64_t window = context_window_of(endpoint);
  const std::uint64_t fixed = core::llm::estimate_fixed_tokens(input.system_prompt.size(), step.tools);
  auto consumer = [&turn](const core::llm::StreamEvent& event) { handle_stream_delta(turn, event); };
  for (bool retried = false;; retried = true) {
    const std::uint64_t budget = context_budget(window, fixed, retried);
    FittedContext fitted = fit_context(turn.conversation, budget);
    if (step.scrub)
      if (auto scrubbed = scrub_request_messages(fitted.messages, step.scrub); !scrubbed)
        return std::unexpected(scrubbed.error());
    if (auto* recorder = debug_recorder())
      recorder->debug_event("context", {{"budget", budget},
                                        {"before", fitted.before},
                                        {"after", fitted.after},
                                        {"messages", {turn.conversation.size(), fitted.messages.size()}}});
    const std::uint64_t estimate = fitted.after + fixed;
    core::llm::ChatRequest request{step.system_prompt, fitted.messages, step.tools,
                                   max_output_tokens(window, estimate), false};
    auto reply = core::llm::llm_stream_chat(endpoint, request, consumer, turn.stop());
    if (reply || reply.error().kind == ErrorKind::Cancelled) return reply;
    const bool overflow = is_context_overflow(reply.error().message, estimate, window);
    if (overflow && !retried) continue;
    return fail(overflow ? std::string(kContextTooLong) : reply.error().message);
  }
}

// The reply without tool calls that ends the turn: a page written into its
// text is shown, and the closing "agent://done" says what became of it.
void finish_turn(TurnState& turn, core::llm::ModelReply& reply, std::string text, bool rendered) {
  if (reply.stop_reason.kind == StopReason::Kind::MaxTokens) text += kOutputLimitNote;
  if (reply.stop_reason.kind == StopReason::Kind::Other)
    text += "\n\n(Stopped: " + reply.stop_reason.text + ".)";
  if (!rendered) {
    if (auto page = core::extract_page_from_text(text)) {
      if (render_to_screen(turn, page->page)) {
        rendered = true;
        text = page->rest;
      }
    }
  }
  text = std::string(trim_unicode_space(text));
  text = reveal_reply(turn, std::move(text));
  TurnDone done{.text = text, .rendered = rendered};
  if (turn.save_failure) {
    // The page is on screen but not in the library: said, never hidden
    // behind the model's words of success.
    done.text = text.empty() ? *turn.save_failure : text + "\n\n" + *turn.save_failure;
    done.unsaved = true;
  }
  if (turn.deliver_done)
    turn.deliver_done(std::move(done));
  else
    (void)emit_done(turn.task_id, done);
}

}  // namespace

Result<void> run_turn_steps(TurnState& turn, const TurnLoopInput& input, ChatMessage user_message) {
  const std::size_t start_length = turn.conversation.size();
  turn.conversation.push_back(std::move(user_message));
  if (turn.privacy_on() && !turn.stream.held) turn.stream.held = std::string();

  auto scrub = request_scrubber(turn);
  if (!scrub) return fail_step(turn, start_length, scrub.error());
  std::string system_prompt(input.system_prompt);
  if (*scrub) {
    auto scrubbed = (*scrub)(system_prompt);
    if (!scrubbed) return fail_step(turn, start_length, scrubbed.error());
    system_prompt = std::move(*scrubbed);
  }

  bool rendered = false;
  std::uint32_t steps = 0;
  while (true) {
    if (steps >= input.max_steps) return fail(std::string(kTooManySteps));
    ++steps;
    ++turn.stats().record.steps;
    (void)emit_activity(turn.task_id, "Thinking\xE2\x80\xA6");

    const auto tools = tools_to_send(turn, input);
    note_offered(turn, tools);
    auto reply = ask_model(turn, input, StepRequest{system_prompt, tools, *scrub});
    if (!reply) {
      if (reply.error().kind == ErrorKind::Cancelled) return std::unexpected(reply.error());
      return fail_step(turn, start_length, reply.error());
    }

    record_usage(turn, reply->usage);
    if (reply->stop_reason.kind == StopReason::Kind::Refusal) {
      const std::string& why = reply->stop_reason.text;
      return fail_step(turn, start_length,
                       Error::refused(why.empty() ? "The model declined this request."
                                                  : "The model declined this request (" + why + ")."));
    }

    std::string text = core::llm::join_content_texts(reply->content);
    auto uses = core::llm::collect_content_tool_uses(reply->content);
    turn.conversation.push_back({std::move(reply->content), core::llm::Role::Assistant});
    if (!uses.empty()) {
      flush_held_delta(turn);
      if (run_tool_calls(turn, uses)) rendered = true;
      continue;
    }
    finish_turn(turn, *reply, std::move(text), rendered);
    return {};
  }
}

}  // namespace doskel::app
