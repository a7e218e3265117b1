/*
 * Settles what the saved library contributes to a turn before the model is asked. Apps the person
 * named are loaded into the setup as references; then, if the turn may use the library, the
 * request is ranked against the saved apps, narrowed by an optional clarifier and, where doubt
 * remains, by a question to the person. An app found this way goes on screen and ends the turn;
 * otherwise the turn continues with the setup as filled here. Waiting for the person or the
 * clarifier happens without the conversation lock, which is taken just for the changes that
 * follow.
 */
#include "app/agent/turn/saved_apps/saved_apps_turn.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "app/agent/turn/saved_apps/saved_app_screen.hpp"
#include "app/agent/turn/turn_setup.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "app/agent/turn/turn_settings.hpp"
#include "app/agent/turn/user_message.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/state/events/agent_events.hpp"
#include "app/state/app_state.hpp"
#include "app/state/model_login.hpp"
#include "base/diagnostics.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/clarify/clarifier_ask.hpp"
#include "core/clarify/clarifier_call.hpp"
#include "core/clarify/clarifier_post.hpp"
#include "core/clarify/clarifier_questions.hpp"
#include "core/like_app/like_app.hpp"
#include "core/like_app/lookup_plan.hpp"
#include "core/llm/http_client.hpp"
#include "core/widget/widget_pages.hpp"
#include "store/store/records/record_json.hpp"

namespace doskel::app {
namespace {

using Clock = std::chrono::steady_clock;
using store::AppSummary;
using store::Ranked;

// The fit check holds up the whole turn, so it gets a short limit; without an answer the lookup
// goes on with what the ranking alone gave.
constexpr std::chrono::milliseconds kFitTimeout{1200};
constexpr float kRankThreshold = 0.2f;
constexpr std::uint64_t kRankLimit = 12;

std::int64_t elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The record writer's output is dumped and parsed again to get a plain nlohmann::json that can
// take the extra field. Apps matched by name come without a score, and the key is then left out.
nlohmann::json option_json(const AppSummary& app, std::optional<float> score) {
  auto out = nlohmann::json::parse(store::write_record(app).dump());
  if (score) out["score"] = *score;
  return out;
}

// Sends "agent://choose" and waits without holding the conversation lock;
// the wait counts as the person's time, not the turn's. Answers the picked
// id when it is one of the options.
Result<std::optional<std::int64_t>> ask_choice(TurnContext& turn, nlohmann::json options,
                                               const std::vector<std::int64_t>& ids,
                                               const std::optional<std::string>& like) {
  const std::uint64_t task = turn.session.task_id;
  const std::string id = core::random_page_id();
  // Registered before the event goes out, so an answer that comes back at once finds its question
  // waiting.
  auto pending = turn.state.choices.ask(id, task);
  const auto start = Clock::now();
  if (auto sent = emit_choose(task, id, std::move(options), like); !sent)
    log_line("could not ask which saved app was meant: " + sent.error().message);
  const auto answer = pending.wait(turn.stop);
  // Added before the stop check, so the wait is counted for a cancelled question too.
  // note_first_event takes it off the time to the first token.
  turn.stats.record.wait_ms += elapsed_ms(start);
  if (turn.stopped()) return std::unexpected(Error::cancelled());
  // No answer and an answer of the wrong type both count as "nothing picked", a success with an
  // empty optional; a stop is the one outcome reported as an error here.
  if (!answer || !answer->is_number_integer()) return std::optional<std::int64_t>{};
  const auto picked = answer->get<std::int64_t>();
  // The id comes from outside, so it has to be one of those offered. read_like_apps relies on
  // this: it dereferences its search for the picked id without testing it.
  if (std::ranges::find(ids, picked) == ids.end()) return std::optional<std::int64_t>{};
  return std::optional(picked);
}

// Resolves each name to one app and loads its page. The first name that cannot be resolved fails
// the step, and the conversation is not touched until all names are through.
Result<void> read_like_apps(TurnContext& turn, TurnSetup& setup) {
  if (!turn.state.store) return fail("The library is not available.");
  TRY(apps, turn.state.store->list_apps());
  const std::uint64_t task = turn.session.task_id;
  for (const std::string& name : turn.request.like_apps) {
    const auto matches = core::best_like_matches(name, apps);
    if (matches.empty())
      return fail("No saved app matches \"" + name + "\". Type /like-app and a space to see your apps.");
    AppSummary chosen = matches.front();
    // A single match is taken without asking; with several, the turn pauses until the person picks
    // one, and picking none ends it.
    if (matches.size() > 1) {
      (void)emit_activity(task, "Pick the app you meant");
      nlohmann::json options = nlohmann::json::array();
      std::vector<std::int64_t> ids;
      for (const auto& app : matches) {
        options.push_back(option_json(app, std::nullopt));
        ids.push_back(app.id);
      }
      TRY(picked, ask_choice(turn, std::move(options), ids, name));
      if (!picked) return fail("Stopped: no app picked for /like-app " + name + ".");
      chosen = *std::ranges::find(matches, *picked, &AppSummary::id);
    }
    // Two names can lead to the same app. The repeat is skipped before its page is loaded, so the
    // references hold each app once, in the order named.
    if (std::ranges::find(setup.reference_apps, chosen.id, &core::ReferenceApp::id) !=
        setup.reference_apps.end())
      continue;
    TRY(cached, turn.state.store->get(chosen.id));
    // The list was read before a possible wait for the person, so the app may have been deleted
    // since.
    if (!cached) return fail("The app \"" + chosen.title + "\" is no longer in the library.");
    setup.reference_apps.push_back({chosen.id, cached->title, chosen.prompt, cached->html});
  }
  if (setup.reference_apps.empty()) return {};

  nlohmann::json listed = nlohmann::json::array();
  for (const auto& app : setup.reference_apps) {
    listed.push_back({{"id", app.id}, {"title", app.title}, {"chars", utf8_length(app.html)}});
    // The connectors used by the referenced pages are merged into the setup's list without
    // duplicates, since two pages may share one.
    for (auto& connector : core::page_connectors(app.html))
      if (std::ranges::find(setup.needed_connectors, connector) == setup.needed_connectors.end())
        setup.needed_connectors.push_back(std::move(connector));
  }
  debug_feed_emit("like_apps",
                  {{"task", task}, {"names", turn.request.like_apps}, {"apps", std::move(listed)}});
  // Locked only now, after the questions and the library reads, so nobody else waits on the
  // person's answer. Ids already noted are not added again.
  auto conversation = turn.session.conversation_state.lock();
  for (const auto& app : setup.reference_apps)
    if (std::ranges::find(conversation->referenced_apps, app.id) == conversation->referenced_apps.end())
      conversation->referenced_apps.push_back(app.id);
  return {};
}

// The candidates the fit check finds fitting, by position; none when the
// clarifier did not answer.
std::optional<std::vector<std::size_t>> ask_fit(TurnContext& turn, core::Clarifier& clarifier,
                                                const std::vector<core::FitCandidate>& candidates) {
  (void)emit_activity(turn.session.task_id, "Checking your saved apps\u2026");
  const std::string request(trim_unicode_space(turn.text));
  const nlohmann::json questions =
      core::fit_question_set(clarifier.model(), request, turn.request.language, candidates);
  nlohmann::json event = {{"request", request},
                          {"lang", turn.request.language},
                          {"for", "fits"},
                          {"url", core::clarifier_url(clarifier.endpoint())},
                          {"model", clarifier.model()}};
  const auto answer = core::clarifier_call(
      {clarifier, *core::llm::shared_http_client(), questions, "fits", kFitTimeout, event, {}, turn.stop});
  if (!answer) return std::nullopt;
  // The positions index `candidates`, which fit_candidates builds in the order of `asked`, so
  // find_fitting_app can apply them to `asked` directly.
  return core::fits_answers(*answer, candidates.size());
}

// The titles and requests as the clarifier may see them; none when they
// cannot be masked, so nothing personal leaves unmasked.
std::optional<std::vector<core::FitCandidate>> fit_candidates(TurnContext& turn, const TurnSetup& setup,
                                                              const std::vector<Ranked>& asked) {
  std::vector<core::FitCandidate> out;
  for (const auto& c : asked) {
    core::FitCandidate candidate{c.app.title, c.app.prompt};
    // One text that cannot be masked gives up the whole list. Leaving out just that candidate
    // would shift the positions the clarifier answers with.
    if (setup.privacy_clarifier) {
      if (!turn.services.privacy_scrub) return std::nullopt;
      auto title = turn.services.privacy_scrub(candidate.title);
      auto built_for = turn.services.privacy_scrub(candidate.built_for);
      if (!title || !built_for) return std::nullopt;
      candidate = {std::move(*title), std::move(*built_for)};
    }
    out.push_back(std::move(candidate));
  }
  return out;
}

// The app that already does what is asked, if any; no failure stops the
// turn, since the model can always build the app instead.
Result<std::optional<std::int64_t>> find_fitting_app(TurnContext& turn, TurnSetup& setup) {
  const auto start = Clock::now();
  auto ranked = turn.state.store->rank(turn.text, kRankThreshold, kRankLimit);
  // A failed ranking is logged and treated as "nothing found", which sends the turn on to the
  // model.
  if (!ranked) {
    log_line("the library lookup was skipped: " + ranked.error().message);
    return std::optional<std::int64_t>{};
  }
  // The plan has three groups: `fitting` can be opened as it is, `choose` needs the person, and
  // `ask` needs the clarifier. Without a clarifier, or when the texts cannot be masked, the `ask`
  // group adds nothing.
  core::LookupPlan plan = core::plan_lookup(*ranked);
  std::vector<Ranked>& fitting = plan.fitting;
  std::vector<Ranked>& choose = plan.choose;
  const std::vector<Ranked>& asked = plan.ask;
  if (!asked.empty() && setup.clarifier) {
    if (auto sent = fit_candidates(turn, setup, asked)) {
      const auto fits = ask_fit(turn, *setup.clarifier, *sent);
      if (turn.stopped()) return std::unexpected(Error::cancelled());
      // A single fit joins `fitting` and needs no question, while several go to the person. For
      // example, positions {1} add asked[1] to `fitting`, but {0, 2} add asked[0] and asked[2] to
      // `choose`.
      if (fits)
        for (std::size_t n : *fits) (fits->size() == 1 ? fitting : choose).push_back(asked[n]);
    }
  }
  // Taken before the person is asked, so the lookup time and the wait that ask_choice records do
  // not overlap; note_first_event subtracts both.
  turn.stats.record.lookup_ms = elapsed_ms(start);

  // Anything in `choose` goes to the person, even when `fitting` has an entry as well.
  if (!choose.empty()) {
    (void)emit_activity(turn.session.task_id, "Pick a saved app, or create a new one");
    nlohmann::json options = nlohmann::json::array();
    std::vector<std::int64_t> ids;
    for (const auto& c : choose) {
      options.push_back(option_json(c.app, c.score));
      ids.push_back(c.app.id);
    }
    return ask_choice(turn, std::move(options), ids, std::nullopt);
  }
  if (fitting.empty()) return std::optional<std::int64_t>{};
  return std::optional(fitting.front().app.id);
}

// The conversation begins again with this request; windows beyond the app
// stay where they are.
Result<void> start_afresh(TurnContext& turn, TurnSetup& setup, ConversationState& conversation) {
  // Drops what ties the conversation to its earlier requests. The screen is not reset, and the
  // event at the end reports whether it still has windows.
  conversation.messages.clear();
  conversation.current_app.reset();
  conversation.scholar_kept = false;
  conversation.openui_kept = false;
  conversation.route_settled = false;
  conversation.referenced_apps.clear();
  conversation.offered_tools.clear();
  turn.session.renew_session_name();
  // The list restarts with this request as its only entry, so it no longer counts as a follow-up
  // to earlier ones.
  conversation.requests = {turn.text};
  // The last logged request becomes the root of the new thread. reopen_fitting_app therefore logs
  // a delayed request before calling this, or the root would be the request before it.
  if (conversation.last_request_id && turn.state.store) {
    if (auto root = turn.state.store->set_prompt_root(*conversation.last_request_id, std::nullopt); !root)
      log_line("could not start a new thread: " + root.error().message);
    conversation.thread_root = conversation.last_request_id;
  }
  // Resolved again after the session name was renewed, because the login is resolved with the
  // session at hand; the setup must not keep the endpoint from before.
  TRY(endpoint, resolve_model_login(turn.state, true, &turn.session));
  setup.endpoint = std::move(endpoint);
  (void)emit_fresh(turn.session.task_id, turn.text, !conversation.screen.windows.empty());
  return {};
}

// True means the app is on screen and the turn is done; false hands the request to the model.
Result<bool> reopen_fitting_app(TurnContext& turn, TurnSetup& setup) {
  TRY(found, find_fitting_app(turn, setup));
  if (!found) return false;
  auto cached = turn.state.store->get(*found);
  // A failed read, or an app deleted while the person was choosing, falls back to the model
  // instead of failing the turn.
  if (!cached || !*cached) return false;
  const SavedApp app = saved_app_from_cache(**cached);
  turn.stats.record.from_library = true;
  turn.stats.record.html_bytes = static_cast<std::int64_t>(app.html.size());

  auto conversation = turn.session.conversation_state.lock();
  // A request whose logging waits for the lookup is logged before the app
  // goes on screen: the turn ends here, and the app is linked to the
  // current request, which must be this one and not the one before it.
  if (setup.log_after_lookup) record_turn_request(turn, *conversation);
  // One entry in `requests` can be this very request, so only a second one shows that something
  // came before.
  const bool later = !setup.first_request || conversation->requests.size() > 1;
  // A request aimed at a window adds to the running conversation and must not clear it. Otherwise
  // the reset comes before the app is shown, since it would wipe the current app that showing
  // sets.
  if (later && !setup.window_targeted) TRY_VOID(start_afresh(turn, setup, *conversation));
  if (setup.window_targeted)
    TRY_VOID(open_saved_app_in_window(turn.state, turn.session.task_id, *conversation, app,
                                      setup.target_window, turn.text, false));
  else
    reopen_saved_app(turn.state, turn.session.task_id, *conversation, app, turn.text,
                     std::string(kOpenedFromLibrary));
  // Reached only once the app is on screen; a window that cannot be opened returns its error above
  // and leaves the id unset.
  turn.stats.record.app_id = app.id;
  return true;
}

}  // namespace

// Named apps are read even when the library lookup is skipped, since they serve as references for
// the model.
Result<bool> run_saved_apps_step(TurnContext& turn, TurnSetup& setup) {
  if (!turn.request.like_apps.empty()) TRY_VOID(read_like_apps(turn, setup));
  // This is the store check for the whole lookup: find_fitting_app and reopen_fitting_app
  // dereference the store without testing it. Beyond that, only a first request or one for a new
  // window is matched against the library.
  if (turn.request.skip_library || !turn.state.store || !(setup.first_request || setup.new_window))
    return false;
  return reopen_fitting_app(turn, setup);
}

}  // namespace doskel::app
