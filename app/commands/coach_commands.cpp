#include "app/commands/coach_commands.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/state/app_state.hpp"
#include "app/state/clarifier_login.hpp"
#include "core/clarify/clarifier_ask.hpp"
#include "core/coach/coach_compose.hpp"
#include "core/coach/coach_event.hpp"
#include "core/coach/coach_match.hpp"
#include "core/llm/http_client.hpp"

namespace doskel::app {
namespace {

using std::chrono::milliseconds;

// The person is typing: the coach never waits long for the clarifier.
constexpr std::uint64_t kLongestWaitMs = 1500;
constexpr std::uint64_t kTypingWaitMs = 600;

CommandResult coach_match(CommandContext& ctx, std::string request, std::string lang,
                          std::optional<std::uint64_t> wait_ms) {
  const milliseconds wait(wait_ms ? std::min(*wait_ms, kLongestWaitMs) : kTypingWaitMs);
  const bool use_clarifier = ctx.state.config.with([](const Config& c) { return c.coach_clarifier; });
  auto clarifier = clarifier_for_user(ctx.state);

  if (!clarifier || !use_clarifier) {
    auto suggestion = core::coach_suggest(request, lang);
    core::record_coach_event(
        request, "coach", use_clarifier ? "no prompt clarifier" : "the prompt clarifier is off in settings",
        suggestion);
    return core::suggestion_json(suggestion);
  }
  const bool masked = endpoint_needs_privacy(ctx.state, clarifier->endpoint());

  std::string sent = request;
  if (masked) {
    // Personal data is masked before it leaves; when it cannot be, the
    // coach's own rules answer and nothing is sent.
    auto scrubbed = app_privacy_scrub(request);
    if (!scrubbed) return core::suggestion_json(core::coach_suggest(request, lang));
    sent = std::move(*scrubbed);
  }
  auto suggestion = core::clarifier_app_kind(wait, *clarifier, *core::llm::shared_http_client(), sent, lang);
  return core::suggestion_json(suggestion);
}

CommandResult coach_compose(CommandContext& ctx, std::string request, nlohmann::json suggestion_value,
                            nlohmann::json picked_value) {
  auto suggestion = core::read_suggestion(suggestion_value);
  if (!suggestion) return std::unexpected(ctx.arguments().invalid("suggestion", suggestion.error().message));
  auto picks = core::read_picks(picked_value);
  if (!picks) return std::unexpected(ctx.arguments().invalid("picked", picks.error().message));
  return nlohmann::ordered_json(core::coach_compose(request, *suggestion, *picks));
}

}  // namespace

void register_coach_commands(Dispatcher& dispatcher) {
  dispatcher.add("coach_match",
                 args(arg<std::string>("request"), arg<std::string>("lang"),
                      arg<std::optional<std::uint64_t>>("waitMs")),
                 coach_match);
  dispatcher.add(
      "coach_compose",
      args(arg<std::string>("request"), arg<nlohmann::json>("suggestion"), arg<nlohmann::json>("picked")),
      coach_compose);
}

}  // namespace doskel::app
