#include "app/agent/turn/saved_apps/saved_apps_turn.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/tests/support/clarifier_double.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "turn_task_fixture.hpp"

namespace doskel::app::testing {
namespace {

using doskel::testing::ClarifierDouble;

class SavedAppsTurn : public TurnTaskFixture {
 protected:
  std::int64_t add_app(const std::string& title, const std::string& prompt,
                       const std::string& html = "<p>x</p>") {
    auto id = state.store->insert_app(prompt, title, html, "local", "m1", "en");
    EXPECT_TRUE(id);
    return *id;
  }
  // Without this call the turn has no clarifier, and a request that is not a clear fit goes to the
  // model.
  void with_clarifier() {
    state.own_clarifier.set(std::make_shared<core::Clarifier>(clarifier.endpoint(), "k3y", "kesto-small"));
  }
  // Answers every "agent://choose" with the picked option (none: no app).
  void pick(std::optional<std::size_t> option) {
    // Stands in for the person choosing: it resolves the choice under the id the event carries, so
    // the turn can go on. Call it before run, and once per test, because picker holds a single
    // listener id.
    picker = event_hub().listen("agent://choose", [this, option](const json& payload) {
      choices.push_back(payload);
      resolve_choice_body(
          state, payload["id"],
          option ? std::optional(payload["options"][*option]["id"].get<std::int64_t>()) : std::nullopt);
    });
  }
  // The listener holds this and writes to choices, so it has to be removed before the members are
  // destroyed. Tests that do not call pick have no listener to remove.
  ~SavedAppsTurn() override {
    if (picker) event_hub().unlisten(*picker);
  }
  std::vector<std::string> errors() {
    std::vector<std::string> out;
    for (const auto& p : error.payloads()) out.push_back(p["message"]);
    return out;
  }
  // Builds a request that names apps as examples. The library is skipped so that the turn cannot
  // be answered by reopening an app, and the names alone decide what happens.
  TurnRequest with_names(std::vector<std::string> names) {
    auto r = request("like these");
    r.like_apps = std::move(names);
    r.skip_library = true;
    return r;
  }

  ClarifierDouble clarifier;
  std::optional<EventHub::ListenerId> picker;
  std::vector<json> choices;
  Heard error{"agent://error"}, render{"agent://render"}, fresh{"agent://fresh"},
      activity{"agent://activity"};
};

TEST_F(SavedAppsTurn, AClearFitIsReopenedWithoutAskingAnyone) {
  with_clarifier();
  // The request below repeats the stored prompt word for word, which is a clear enough fit to need
  // neither the clarifier nor the model.
  const auto id = add_app("Pomodoro timer", "a pomodoro timer with a bell");
  run(request("a pomodoro timer with a bell"));

  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(setups().empty());  // the model was not asked
  EXPECT_TRUE(clarifier.requests().empty());
  ASSERT_EQ(render.payloads().size(), 1u);
  EXPECT_EQ(render.payloads()[0]["cached"], true);
  auto conversation = task_session(state, 1)->conversation_state.lock();
  EXPECT_EQ(conversation->current_app->id, id);
  // This is the first request of the conversation, so there is nothing to start afresh.
  EXPECT_TRUE(fresh.payloads().empty());
}

TEST_F(SavedAppsTurn, AWeakerCandidateIsReopenedOnlyWhenTheClarifierSaysItFits) {
  add_app("Pomodoro timer", "a pomodoro timer with a bell");
  run(request("timer"));  // no clarifier: nothing fits
  EXPECT_EQ(setups().size(), 1u);
  EXPECT_TRUE(render.payloads().empty());

  with_clarifier();
  // The question is named after the candidate's position, so fits_0 asks about the first one. The
  // answer of 0.9 is enough to reopen the app.
  clarifier.answer({{"fits_0", ClarifierDouble::noul(0.9)}});
  // Emptied so that the second request meets a conversation without messages, as the first did.
  // The lock is a temporary and is released at the end of this statement, before the next turn
  // runs.
  task_session(state, 1)->conversation_state.lock()->messages.clear();
  run(request("timer"));
  ASSERT_EQ(clarifier.requests().size(), 1u);
  EXPECT_TRUE(clarifier.requests()[0].json()["questions"].contains("fits_0"));
  // Still the one setup from the first run: the second request was answered without the model.
  EXPECT_EQ(setups().size(), 1u);
  EXPECT_EQ(render.payloads().size(), 1u);
}

TEST_F(SavedAppsTurn, SkippingTheLibraryAsksTheModelEvenForAPerfectMatch) {
  add_app("Pomodoro timer", "a pomodoro timer with a bell");
  auto r = request("a pomodoro timer with a bell");
  r.skip_library = true;
  run(r);
  EXPECT_EQ(setups().size(), 1u);
  EXPECT_TRUE(render.payloads().empty());
}

TEST_F(SavedAppsTurn, ALaterRequestStartsTheConversationAfreshAndKeepsTheWindows) {
  const auto id = add_app("Pomodoro timer", "a pomodoro timer with a bell");
  // Taken before the run, because starting afresh gives the session a new name.
  const std::string name_before = task_session(state, 1)->session_name();
  {
    // An earlier request and an open window make the next request a later one. The block ends
    // before run so that the turn can take the lock.
    auto conversation = task_session(state, 1)->conversation_state.lock();
    conversation->requests = {"something earlier"};
    ASSERT_TRUE(
        core::screen::screen_put_window(conversation->screen, 1, {"w", "<i></i>", false}, std::nullopt, 4));
  }
  run(request("a pomodoro timer with a bell"));
  ASSERT_EQ(fresh.payloads().size(), 1u);
  EXPECT_EQ(fresh.payloads()[0]["keep"], true);
  EXPECT_EQ(fresh.payloads()[0]["prompt"], "a pomodoro timer with a bell");
  EXPECT_NE(task_session(state, 1)->session_name(), name_before);
  auto conversation = task_session(state, 1)->conversation_state.lock();
  EXPECT_EQ(conversation->requests, std::vector<std::string>{"a pomodoro timer with a bell"});
  // The new request is the root of its own thread, no longer tied to the earlier one.
  EXPECT_EQ(conversation->thread_root, conversation->last_request_id);
  // The window put there before the run survived the fresh start, matching the keep flag in the
  // event.
  EXPECT_EQ(conversation->screen.windows.size(), 1u);
  EXPECT_EQ(conversation->current_app->id, id);
}

TEST_F(SavedAppsTurn, NamedAppsBecomeReferencesAndAmbiguousNamesAreChosen) {
  add_app("Budget planner", "plan");
  // "BUDGET" is also part of "Budget planner", but a title equal to the name apart from case wins
  // without a question.
  const auto exact = add_app("Budget", "money", "<p>doskel.connector('bank')</p>");
  const auto water = add_app("Water plant log", "log");
  const auto plant = add_app("Tracker of plant water", "track");
  pick(1);
  // "plant water" equals no title, and both words occur in two of them, in either order, so the
  // choice is put to the picker. "budget" names the first app again and adds no second reference:
  // three names give two.
  run(with_names({"BUDGET", "plant water", "budget"}));

  ASSERT_EQ(choices.size(), 1u);
  EXPECT_EQ(choices[0]["like"], "plant water");
  EXPECT_EQ(choices[0]["options"].size(), 2u);
  // Compared as sets, because the order of the options is not fixed here; the picked id is then
  // read from position 1 of the event itself.
  EXPECT_EQ(std::set<std::int64_t>({choices[0]["options"][0]["id"], choices[0]["options"][1]["id"]}),
            std::set<std::int64_t>({water, plant}));
  const std::int64_t picked = choices[0]["options"][1]["id"];
  const auto seen = setups();
  ASSERT_EQ(seen.size(), 1u);
  const auto& refs = seen[0].reference_apps;
  ASSERT_EQ(refs.size(), 2u);
  EXPECT_EQ(refs[0].id, exact);
  EXPECT_EQ(refs[1].id, picked);
  // Read from the html of the referenced app, which calls doskel.connector with 'bank'.
  EXPECT_EQ(seen[0].needed_connectors, std::vector<std::string>{"bank"});
  EXPECT_EQ(task_session(state, 1)->conversation_state.lock()->referenced_apps,
            (std::vector<std::int64_t>{exact, picked}));
}

TEST_F(SavedAppsTurn, ANameWithoutAMatchOrWithoutAPickStopsTheTurn) {
  add_app("Water plant log", "log");
  add_app("Tracker of plant water", "track");
  // Answers a choice with no app. "chess" fails before that, as it matches nothing; "plant water"
  // matches both apps and gets as far as the choice. Neither turn reaches the model.
  pick(std::nullopt);
  run(with_names({"chess"}));
  run(with_names({"plant water"}));
  EXPECT_EQ(errors(), (std::vector<std::string>{
                          "No saved app matches \"chess\". Type /like-app and a space to see your apps.",
                          "Stopped: no app picked for /like-app plant water."}));
  EXPECT_TRUE(setups().empty());
}

// A request from the shell for a new window is logged only after the
// lookup; when the lookup answers it, the request still enters the history
// and is the one linked to the app, not the request before it.
TEST_F(SavedAppsTurn, AShellRequestAnsweredFromTheLibraryIsLoggedAndLinked) {
  const auto id = add_app("Pomodoro timer", "a pomodoro timer with a bell");
  const auto earlier = state.store->log_prompt("a clock");
  ASSERT_TRUE(earlier);
  {
    // A conversation under way, with its own message, app and logged request. A link that went to
    // the request already there would show up in the first row below.
    auto conversation = task_session(state, 1)->conversation_state.lock();
    conversation->messages.push_back({{core::llm::ContentPart::text("a clock")}, core::llm::Role::User});
    conversation->current_app = CurrentApp{999, "Clock"};
    conversation->requests = {"a clock"};
    conversation->last_request_id = *earlier;
    conversation->thread_root = *earlier;
  }
  auto r = request("a pomodoro timer with a bell");
  // Both flags are needed for this case: the request comes from the shell and asks for a window.
  r.in_window = true;
  r.shell = true;
  run(r);

  EXPECT_TRUE(errors().empty());
  EXPECT_TRUE(setups().empty());
  const auto rows = query("SELECT text, app_id, from_cache FROM prompts ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  // The earlier prompt has no app and a from_cache of 0; a NULL column is read as nullopt.
  EXPECT_EQ(rows[0], (std::vector<Cell>{"a clock", std::nullopt, "0"}));
  EXPECT_EQ(rows[1], (std::vector<Cell>{"a pomodoro timer with a bell", std::to_string(id), "1"}));
  auto conversation = task_session(state, 1)->conversation_state.lock();
  // The request is added after the earlier one, where a later request without a window would have
  // started the list anew.
  EXPECT_EQ(conversation->requests, (std::vector<std::string>{"a clock", "a pomodoro timer with a bell"}));
  EXPECT_EQ(conversation->screen.windows.size(), 1u);
}

}  // namespace
}  // namespace doskel::app::testing
