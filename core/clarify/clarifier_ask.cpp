/*
 * Asks the prompt clarifier about a request and turns its probabilities into decisions: the kind
 * of app, the route and the tool sections that can be left out. clarifier_ask looks in the
 * handle's memory first; on a miss it makes the call, builds the view in a callback and remembers
 * it. clarifier_app_kind sits on top and falls back to coach_suggest when there is no view or the
 * kind is unknown.
 */
#include "core/clarify/clarifier_ask.hpp"

#include <algorithm>

#include "core/clarify/clarifier_call.hpp"
#include "core/clarify/clarifier_post.hpp"
#include "core/clarify/clarifier_questions.hpp"
#include "core/coach/coach_event.hpp"
#include "core/coach/coach_match.hpp"
#include "core/prompts/block_catalogue.hpp"
#include "core/trace/debug_sink.hpp"

namespace doskel::core {
namespace {

nlohmann::json rule_json(const AppKind& kind) {
  return kind.suggestion ? nlohmann::json(kind.suggestion->rule) : nlohmann::json(nullptr);
}

// None means the route was not answered or names no known option, which differs from App. "form"
// at 0.5 stays Form and at 0.4 becomes App; a choice sent without a confidence reads as 0 and so
// becomes App as well.
std::optional<ClarifierRoute> read_route(const Answer& answer) {
  const Typed* route = choice_answer(answer, "route");
  if (!route) return std::nullopt;
  ClarifierRoute picked;
  if (route->choice == "scholar")
    picked = ClarifierRoute::Scholar;
  else if (route->choice == "form")
    picked = ClarifierRoute::Form;
  else if (route->choice == "app")
    picked = ClarifierRoute::App;
  else
    return std::nullopt;
  // An unsure route is the general one.
  return route->confidence >= 0.5 ? picked : ClarifierRoute::App;
}

// A section without an answer is left out of the map instead of getting a 0, which
// unneeded_sections would take for "not needed".
std::optional<std::map<std::string, double>> read_needs(const Answer& answer) {
  std::map<std::string, double> needs;
  for (const auto& section : prompts::tool_sections())
    if (const Typed* need = noul_answer(answer, needs_question_id(section.id)))
      needs[section.id] = need->noul;
  if (needs.empty()) return std::nullopt;
  return needs;
}

}  // namespace

nlohmann::json route_json(const std::optional<ClarifierRoute>& route) {
  if (!route) return nullptr;
  switch (*route) {
    case ClarifierRoute::Scholar:
      return "scholar";
    case ClarifierRoute::Form:
      return "form";
    case ClarifierRoute::App:
      return "app";
  }
  return nullptr;
}

// Both answers are required. "none", or a generic below 0.6, settles it as nothing to ask however
// sure the kind is; after that a confidence of 0.7 takes the choice directly, and anything lower
// goes by the ranked probabilities.
AppKind read_app_kind(const Answer& answer, std::string_view request, std::string_view language) {
  const Typed* generic = noul_answer(answer, "generic");
  const Typed* kind = choice_answer(answer, "kind");
  if (!generic || !kind) return AppKind::unknown();
  if (kind->choice == "none" || generic->noul < 0.6) return AppKind::nothing_to_ask();
  // No suggestion from the coach rules becomes unknown, not "nothing to ask", so
  // clarifier_app_kind still falls back.
  const auto suggest = [](std::optional<Suggestion> s) {
    return s ? AppKind::suggest(std::move(*s)) : AppKind::unknown();
  };
  if (kind->confidence >= 0.7) return suggest(coach_suggestion_for_rule(kind->choice, request, language));

  // With a 0.40, b 0.40, app 0.15 and c 0.05 the candidates are a, b: app is dropped by name, c is
  // under 0.15, and the tie keeps id order.
  std::vector<std::pair<std::string, double>> ranked;
  for (const auto& [id, p] : kind->probabilities)
    if (p >= 0.15 && id != "none" && id != "app") ranked.emplace_back(id, p);
  // The map already orders ids by bytes; a stable sort keeps that for ties.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (ranked.size() > 4) ranked.resize(4);
  std::vector<std::string> candidates;
  for (const auto& [id, p] : ranked) candidates.push_back(id);

  const auto named = std::count_if(candidates.begin(), candidates.end(),
                                   [](const std::string& id) { return find_coach_rule(id) != nullptr; });
  // Two candidates with a coach rule are enough to ask which is meant; the whole list is passed
  // on, ids without a rule included.
  if (named >= 2) return suggest(coach_clarify_suggestion(candidates, request, language));
  if (const auto first = first_coach_rule(candidates, request, language))
    return suggest(coach_suggestion_for_rule(*first, request, language));
  // The ranking drops "app", so it serves here as the last resort.
  return suggest(coach_suggestion_for_rule("app", request, language));
}

std::vector<std::string> unneeded_sections(const std::map<std::string, double>& needs) {
  std::vector<std::string> out;
  for (const auto& section : prompts::tool_sections()) {
    const auto found = needs.find(section.id);
    // A section is listed only on a clear no: 0.19 is listed, while 0.2 or a missing answer keeps
    // the section.
    if (found != needs.end() && found->second < 0.2) out.push_back(section.id);
  }
  return out;
}

// None means no fits question was answered; an empty list means some were and none reached 0.5.
// For a count of 3 with fits_0 at 0.7, fits_1 missing and fits_2 at 0.4, the result is just 0.
std::optional<std::vector<std::size_t>> fits_answers(const Answer& answer, std::size_t count) {
  std::vector<std::size_t> yes;
  bool answered = false;
  for (std::size_t n = 0; n < count; ++n) {
    const Typed* fit = noul_answer(answer, "fits_" + std::to_string(n));
    if (!fit) continue;
    answered = true;
    if (fit->noul >= 0.5) yes.push_back(n);
  }
  if (!answered) return std::nullopt;
  return yes;
}

std::optional<ClarifierView> clarifier_ask(std::chrono::milliseconds timeout, Clarifier& handle,
                                           llm::HttpClient& client, std::string_view request,
                                           std::string_view language, std::string_view purpose,
                                           std::stop_token stop) {
  // The memory compares text and language only, so a view first asked for one purpose also serves
  // another. The event is still emitted, but no call is made.
  if (auto view = handle.remembered(request, language)) {
    emit_debug_event("clarifier", nlohmann::json{{"request", std::string(request)},
                                                 {"lang", std::string(language)},
                                                 {"for", std::string(purpose)},
                                                 {"path", "remembered"},
                                                 {"model", handle.model()},
                                                 {"route", route_json(view->route)},
                                                 {"rule", rule_json(view->kind)}});
    return view;
  }

  const nlohmann::json questions = request_question_set(handle.model(), request, language);
  nlohmann::json event = {{"request", std::string(request)},
                          {"lang", std::string(language)},
                          {"for", std::string(purpose)},
                          {"url", clarifier_url(handle.endpoint())},
                          {"model", handle.model()}};
  std::optional<ClarifierView> view;
  // The callback fills `view` and extends the event through references, so it has to run before
  // clarifier_call returns.
  const auto answer = clarifier_call({handle, client, questions, purpose, timeout, event,
                                      [&](const Answer& answer, nlohmann::json& event) {
                                        view = ClarifierView{std::string(request), std::string(language),
                                                             read_app_kind(answer, request, language),
                                                             read_needs(answer), read_route(answer)};
                                        event["rule"] = rule_json(view->kind);
                                        event["route"] = route_json(view->route);
                                        event["unneeded"] =
                                            view->needs ? nlohmann::json(unneeded_sections(*view->needs))
                                                        : nlohmann::json(nullptr);
                                      },
                                      stop});
  // Only a finished view is remembered; a failed call leaves the earlier one in place, and the
  // same request is asked again next time.
  if (!answer || !view) return std::nullopt;
  handle.remember(*view);
  return view;
}

std::optional<Suggestion> clarifier_app_kind(std::chrono::milliseconds timeout, Clarifier& handle,
                                             llm::HttpClient& client, std::string_view request,
                                             std::string_view language) {
  std::optional<Suggestion> suggestion;
  std::string_view from = "coach";
  std::string_view why;
  const auto view = clarifier_ask(timeout, handle, client, request, language, "coach");
  if (!view) {
    suggestion = coach_suggest(request, language);
    why = "the prompt clarifier did not answer (see its clarifier event)";
  } else if (view->kind.reading == AppKind::Reading::Unknown) {
    suggestion = coach_suggest(request, language);
    why = "the prompt clarifier's answer did not say which kind of app";
  } else {
    // A known reading stands even when it carries no suggestion: "nothing to ask" returns none and
    // is not overruled by coach_suggest.
    suggestion = view->kind.suggestion;
    from = "kesto";
    why = "the prompt clarifier's view";
  }
  record_coach_event(request, from, why, suggestion);
  return suggestion;
}

}  // namespace doskel::core
