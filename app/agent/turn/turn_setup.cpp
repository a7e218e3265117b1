#include "app/agent/turn/turn_setup.hpp"

#include <nlohmann/json.hpp>

#include "app/agent/turn/turn_routing.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "app/agent/turn/turn_window.hpp"
#include "app/agent/turn/turn_requests.hpp"
#include "app/agent/turn/turn_settings.hpp"
#include "app/agent/turn/user_message.hpp"
#include "app/state/app_state.hpp"
#include "app/state/clarifier_login.hpp"
#include "base/diagnostics.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/clarify/clarifier_ask.hpp"
#include "core/trace/debug_sink.hpp"

namespace doskel::app {
namespace {

using core::llm::ChatMessage;
using core::llm::ContentPart;
using core::llm::Role;

constexpr std::string_view kCompleted = "This app is marked completed. Mark it editable to change it.";

Result<void> scrub_for_privacy(TurnContext& turn) {
  const TurnServices& services = turn.services;
  // Sending the text unmasked is what privacy protection exists to prevent.
  if (!services.privacy_scrub)
    return fail("Privacy protection is on, but this build cannot mask personal data, so nothing was sent.");
  TRY(text, services.privacy_scrub(turn.text));
  TRY(notes, services.privacy_scrub(turn.notes));
  turn.text = std::move(text);
  turn.notes = std::move(notes);
  return {};
}

// A turn stopped during its tool calls leaves uses without results, which
// the providers refuse; each gets a result that says what happened.
void repair_dangling_tool_uses(std::vector<ChatMessage>& conversation) {
  if (conversation.empty() || conversation.back().role != Role::Assistant) return;
  std::vector<ContentPart> results;
  for (const auto& part : conversation.back().content)
    if (const auto* use = part.as<ContentPart::ToolUse>())
      results.push_back(ContentPart::tool_result(use->id, "Cancelled by the user.", true));
  if (!results.empty()) conversation.push_back(ChatMessage{std::move(results), Role::User});
}

bool app_is_completed(AppState& state, std::int64_t app) {
  if (!state.store) return false;
  const auto completed = state.store->app_completed(app);
  if (!completed) {
    // The app may still be changed: a library that cannot answer should not
    // lock the person out of their own app.
    log_line("could not read whether app " + std::to_string(app) +
             " is completed: " + completed.error().message);
    return false;
  }
  return *completed;
}

bool auto_prompt_mode(AppState& state) { return state.store && read_prompt_mode(*state.store); }

// The model login and the clarifier, and under privacy the request masked
// and logged before either is asked.
Result<void> log_in_for_turn(TurnContext& turn, TurnSetup& setup) {
  TRY(endpoint, resolve_model_login(turn.state, true, &turn.session));
  setup.endpoint = std::move(endpoint);

  setup.clarifier = clarifier_for_user(turn.state);
  setup.privacy_model = endpoint_needs_privacy(turn.state, setup.endpoint.base_url);
  setup.privacy_clarifier =
      setup.clarifier && endpoint_needs_privacy(turn.state, setup.clarifier->endpoint());
  if (setup.privacy_model || setup.privacy_clarifier) TRY_VOID(scrub_for_privacy(turn));
  const std::string provider(setup.endpoint.provider.id());
  if (setup.privacy_model && turn.services.privacy_log_request)
    turn.services.privacy_log_request(turn.session.task_id, "request", "",
                                      provider + "/" + setup.endpoint.model, turn.text + turn.notes);

  turn.stats.record.provider = provider;
  turn.stats.record.model = setup.endpoint.model;
  turn.stats.record.effort = setup.endpoint.effort;
  return {};
}

// The repaired conversation, the window the request is about and the room
// the person made for a new one; the request is logged now unless it waits
// for the library lookup.
void aim_turn(TurnContext& turn, TurnSetup& setup, ConversationState& conversation) {
  const TurnRequest& request = turn.request;
  repair_dangling_tool_uses(conversation.messages);
  setup.first_request = conversation.messages.empty();
  turn.stats.record.fresh = setup.first_request;

  const auto n = static_cast<std::uint32_t>(conversation.screen.windows.size());
  const WindowTarget target = target_window({.first_request = setup.first_request,
                                             .in_window = request.in_window,
                                             .shell = request.shell,
                                             .place_given = request.place.has_value(),
                                             .window = request.window,
                                             .app_on_screen = conversation.current_app.has_value(),
                                             .window_count = n});
  if (request.place && !setup.first_request) {
    const auto side = core::screen::side_from_name(request.place->side);
    if (side && window_place_valid(n, request.place->beside))
      conversation.screen.pending = core::screen::Place{request.place->beside, *side};
  }
  setup.new_window = target.new_window;
  setup.log_after_lookup = target.log_after_lookup;
  setup.target_window = target.target;
  setup.window_targeted = target.targeted;
  if (target.targeted) turn.notes += "\n\n(" + std::string(trim_unicode_space(target.note)) + ")";

  if (!setup.log_after_lookup) record_turn_request(turn, conversation);
}

// After the lookup, which may have put another app on screen: a completed
// app in window 0 is not changed.
Result<void> refuse_completed_app(TurnContext& turn, const TurnSetup& setup) {
  std::optional<std::int64_t> app_on_screen;
  {
    auto conversation = turn.session.conversation_state.lock();
    if (setup.log_after_lookup) record_turn_request(turn, *conversation);
    if (conversation->current_app) app_on_screen = conversation->current_app->id;
  }
  if (!setup.window_targeted && app_on_screen && app_is_completed(turn.state, *app_on_screen))
    return fail(std::string(kCompleted));
  return {};
}

RouteFacts keep_request_route(TurnContext& turn, const TurnSetup& setup) {
  const TurnRequest& request = turn.request;
  auto conversation = turn.session.conversation_state.lock();
  conversation->scholar_kept |= request.scholar;
  conversation->openui_kept |= request.office;
  return RouteFacts{.stats = request.stats,
                    .scholar_kept = conversation->scholar_kept,
                    .openui_kept = conversation->openui_kept,
                    .openui_on_screen = openui_program_on_screen(conversation->messages),
                    .settled = conversation->route_settled,
                    .first_request = setup.first_request,
                    .has_clarifier = setup.clarifier != nullptr};
}

// The conversation's route, asked of the clarifier when nothing settles it
// already, and kept for the later requests.
Result<void> settle_turn_route(TurnContext& turn, TurnSetup& setup, const RouteFacts& facts) {
  bool asked = false;
  if (const auto reason = route_without_asking(facts)) {
    setup.route_reason = *reason;
  } else {
    asked = true;
    const auto view =
        core::clarifier_ask(turn.services.route_timeout, *setup.clarifier, *core::llm::shared_http_client(),
                            trim_unicode_space(turn.text), turn.request.language, "route", turn.stop);
    if (turn.stopped()) return std::unexpected(Error::cancelled());
    if (view) setup.route = view->route;
    setup.route_reason = setup.route ? kRoutePicked : kRouteMissing;
  }
  const nlohmann::json answer = core::route_json(setup.route);
  core::emit_debug_event("routing", nlohmann::json{{"request", turn.text},
                                                   {"asked", asked},
                                                   {"why", setup.route_reason},
                                                   {"kesto", answer},
                                                   {"route", answer},
                                                   {"was", facts.settled ? "settled" : "unasked"},
                                                   {"now", "settled"}});
  auto conversation = turn.session.conversation_state.lock();
  conversation->route_settled = true;
  if (setup.route == core::ClarifierRoute::Scholar) conversation->scholar_kept = true;
  if (setup.route == core::ClarifierRoute::Form) conversation->openui_kept = true;
  return {};
}

}  // namespace

void record_turn_request(TurnContext& turn, ConversationState& conversation) {
  if (!turn.state.store) return;
  RequestHistory history{std::move(conversation.requests), conversation.last_request_id,
                         conversation.thread_root};
  log_turn_request(*turn.state.store, history, turn.stats.record.prompt_id, turn.text, turn.request.stats);
  conversation.requests = std::move(history.texts);
  conversation.last_request_id = history.last_request_id;
  conversation.thread_root = history.thread_root;
}

Result<TurnSetup> set_up_turn(TurnContext& turn) {
  TurnSetup setup;
  TRY_VOID(log_in_for_turn(turn, setup));
  {
    auto conversation = turn.session.conversation_state.lock();
    aim_turn(turn, setup, *conversation);
  }

  if (turn.services.saved_apps) {
    TRY(ended, turn.services.saved_apps(turn, setup));
    if (ended) {
      setup.answered_from_library = true;
      return setup;
    }
  }
  TRY_VOID(refuse_completed_app(turn, setup));

  const RouteFacts facts = keep_request_route(turn, setup);
  setup.auto_mode = !turn.request.stats && auto_prompt_mode(turn.state);
  if (!setup.auto_mode) TRY_VOID(settle_turn_route(turn, setup, facts));
  {
    auto conversation = turn.session.conversation_state.lock();
    setup.scholar = conversation->scholar_kept;
    setup.openui = conversation->openui_kept;
  }
  return setup;
}

}  // namespace doskel::app
