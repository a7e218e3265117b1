/*
 * Runs whole turns up to the step loop and checks what the set-up decided: the route, the target
 * window, repaired tool uses, masking and refusal. The fixture's loop only records the setup and
 * notes it is handed and then returns a failure, so no model is needed. Requests share session 1,
 * so the conversation carries over from one run to the next and the order of runs within a test
 * matters. The two table tests call the routing and window functions directly, without a turn.
 */
#include <gtest/gtest.h>

#include "core/tests/support/clarifier_double.hpp"
#include "app/agent/turn/turn_routing.hpp"
#include "app/agent/turn/turn_window.hpp"
#include "turn_task_fixture.hpp"

namespace doskel::app {
namespace {

// Opens windows 1 to n beside the app, as the window commands would.
void add_windows(core::screen::TiledScreen& screen, std::uint64_t n) {
  // Numbering starts at 1 because window 0 is the app itself. A failed ASSERT here leaves just
  // this helper; the calling test goes on.
  for (std::uint64_t i = 1; i <= n; ++i)
    ASSERT_TRUE(core::screen::screen_put_window(screen, i, core::screen::placeholder_window(i).second,
                                                std::nullopt, screen.columns));
}

using core::llm::ChatMessage;
using core::llm::ContentPart;
using core::llm::Role;
using doskel::testing::ClarifierDouble;
using testing::Heard;
using testing::json;

class TurnSetUp : public testing::TurnTaskFixture {
 protected:
  void with_clarifier() {
    state.own_clarifier.set(std::make_shared<core::Clarifier>(clarifier.endpoint(), "k3y", "kesto-small"));
  }
  template <class F>
  void change_conversation(F&& change) {
    // The lock is held while change runs and is released on return, before the test starts its
    // next turn.
    auto conversation = task_session(state, 1)->conversation_state.lock();
    change(*conversation);
  }
  ClarifierDouble clarifier;
};

TEST_F(TurnSetUp, TheRouteIsAskedOnceAndKeptForTheConversation) {
  with_clarifier();
  clarifier.answer({{"route", ClarifierDouble::choice("app", 0.9)}});
  // Four turns in one conversation: the first asks, the second finds the route settled, the third
  // requests Scholar. The fourth sets no flag, so it shows that Scholar was remembered.
  run(request("  a budget planner "));
  run(request("add a savings goal"));
  auto third = request("cite sources");
  third.scholar = true;
  run(third);
  run(request("and more"));

  EXPECT_EQ(clarifier.requests().size(), 1u);
  const auto routing = debug_events("routing");
  ASSERT_EQ(routing.size(), 4u);
  EXPECT_EQ(routing[0], (json{{"request", "  a budget planner "},
                              {"asked", true},
                              {"why", kRoutePicked},
                              {"kesto", "app"},
                              {"route", "app"},
                              {"was", "unasked"},
                              {"now", "settled"}}));
  EXPECT_EQ(routing[1]["why"], "settled earlier in the conversation");
  EXPECT_EQ(routing[1]["asked"], false);
  EXPECT_EQ(routing[1]["was"], "settled");
  // A turn that did not ask records null here instead of repeating the route picked earlier.
  EXPECT_TRUE(routing[1]["route"].is_null());
  const char* scholar = "Scholar, asked for with /scholar or kept for the conversation";
  EXPECT_EQ(routing[2]["why"], scholar);
  EXPECT_EQ(routing[3]["why"], scholar);

  const auto seen = setups();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].route, core::ClarifierRoute::App);
  EXPECT_FALSE(seen[1].scholar);
  EXPECT_TRUE(seen[2].scholar);
  EXPECT_TRUE(seen[3].scholar);
}

TEST_F(TurnSetUp, AClarifierWithoutAnAnswerLeavesTheUsualPromptSettled) {
  with_clarifier();
  // A 503 yields no choice, but the turn still counts as having asked and settles the
  // conversation. The second run therefore reports a settled route and does not try the service
  // again.
  clarifier.reply(503, "{}");
  run(request());
  run(request());
  const auto routing = debug_events("routing");
  ASSERT_EQ(routing.size(), 2u);
  EXPECT_EQ(routing[0]["why"], kRouteMissing);
  EXPECT_EQ(routing[0]["asked"], true);
  EXPECT_TRUE(routing[0]["kesto"].is_null());
  EXPECT_EQ(routing[1]["why"], "settled earlier in the conversation");
}

TEST_F(TurnSetUp, AutoModeAsksNoRouteButAUsageReportIsStillRouted) {
  with_clarifier();
  // The padded value still counts as auto, since the reader ignores surrounding white space.
  state.store->meta_set("prompt_mode", " auto\n");
  run(request());
  EXPECT_TRUE(debug_events("routing").empty());
  auto report = request("/stats");
  // The report flag takes precedence over auto mode: this turn records a routing event and its
  // setup has auto_mode off, yet the clarifier is still not contacted.
  report.stats = true;
  run(report);
  const auto routing = debug_events("routing");
  ASSERT_EQ(routing.size(), 1u);
  EXPECT_EQ(routing[0]["why"], "a /stats report");
  EXPECT_TRUE(clarifier.requests().empty());
  ASSERT_EQ(setups().size(), 2u);
  EXPECT_TRUE(setups()[0].auto_mode);
  EXPECT_FALSE(setups()[1].auto_mode);
}

TEST(RouteReasons, TheFirstThatHoldsWins) {
  // Rows follow the order of precedence. Each of the first four also sets the fact that comes
  // next, so swapping two neighbouring checks would return the wrong reason. For example, stats
  // together with scholar_kept must give the /stats reason.
  const std::pair<RouteFacts, const char*> cases[] = {
      {{.stats = true, .scholar_kept = true}, "a /stats report"},
      {{.scholar_kept = true, .openui_kept = true},
       "Scholar, asked for with /scholar or kept for the conversation"},
      {{.openui_kept = true, .openui_on_screen = true},
       "OpenUI, asked for with /open-ui or kept for the conversation"},
      {{.openui_on_screen = true, .settled = true}, "an OpenUI app is on screen"},
      {{.settled = true, .first_request = true, .has_clarifier = true},
       "settled earlier in the conversation"},
      {{.first_request = false, .has_clarifier = true}, "not the conversation's first request"},
      {{.first_request = true}, "no prompt clarifier"},
  };
  for (const auto& [facts, why] : cases)
    EXPECT_EQ(route_without_asking(facts), std::optional<std::string_view>(why));
  // No reason to skip is left: a first request, a clarifier at hand and nothing kept, settled or
  // on screen. An empty result is what tells the caller to ask.
  EXPECT_EQ(route_without_asking({.first_request = true, .has_clarifier = true}), std::nullopt);

  const auto shown = [](const char* tool, json input) {
    // Builds the history a shown app leaves behind: the assistant's tool use and the user-side
    // result, paired by the id t1.
    return std::vector<ChatMessage>{{{ContentPart::tool_use("t1", tool, std::move(input))}, Role::Assistant},
                                    {{ContentPart::tool_result("t1", "shown")}, Role::User}};
  };
  EXPECT_TRUE(openui_program_on_screen(shown("render_openui", {{"title", "T"}, {"code", "root = Card()"}})));
  EXPECT_FALSE(openui_program_on_screen(shown("render_ui", {{"title", "T"}, {"html", "<p>"}})));
}

TEST(WindowTargets, FollowTheRequestAndTheScreen) {
  struct Case {
    const char* what;
    WindowRequest in;
    bool targeted;
    std::uint32_t target;
    const char* note_part;
  };
  // window_count leaves out window 0, so a count of 2 means windows 1 and 2 exist. Window 5 is
  // then out of range, and a placed new window becomes 2 + 1 = 3 even though the request names
  // window 1. Asking for a window while at window 0 gives 1, which keeps the app in place.
  const Case cases[] = {
      {"a first request targets nothing",
       {.first_request = true, .in_window = true, .window = 1, .app_on_screen = true, .window_count = 2},
       false,
       0,
       ""},
      {"a new window beside an app replaces window 1",
       {.in_window = true, .window = 0, .app_on_screen = true, .window_count = 2},
       true,
       1,
       "goes there, replacing what window 1 shows; window 0 and the other windows stay as they are.)"},
      {"a window past the last one targets nothing",
       {.window = 5, .app_on_screen = true, .window_count = 2},
       false,
       0,
       ""},
      {"a window on screen",
       {.window = 2, .app_on_screen = true, .window_count = 2},
       true,
       2,
       "as they are. Changes the user asks for are about window 2, unless they say otherwise.)"},
      {"a placed new window goes after the last one",
       {.in_window = true, .place_given = true, .window = 1, .app_on_screen = true, .window_count = 2},
       true,
       3,
       "as a new window 3;"},
  };
  for (const auto& c : cases) {
    const auto got = target_window(c.in);
    EXPECT_EQ(got.targeted, c.targeted) << c.what;
    EXPECT_EQ(got.target, c.target) << c.what;
    // The expected parts include the closing parenthesis, so one is appended before the search. An
    // empty note_part matches any note.
    EXPECT_NE((got.note + ")").find(c.note_part), std::string::npos) << c.what << ": " << got.note;
  }
}

TEST_F(TurnSetUp, TheWindowNoteIsAddedToTheMessage) {
  // The earlier messages make the next request a follow-up; a first request would target no window
  // and get no window note.
  change_conversation([](ConversationState& c) {
    c.messages.push_back({{ContentPart::text("a clock")}, Role::User});
    c.messages.push_back({{ContentPart::text("Here it is.")}, Role::Assistant});
    c.current_app = CurrentApp{1, "Clock"};
    add_windows(c.screen, 2);
  });
  auto r = request("a timer beside it");
  // The request's own notes stay in front, and the window note follows after a blank line.
  r.notes = "(notes)";
  r.in_window = true;
  r.shell = true;
  run(r);
  ASSERT_EQ(notes().size(), 1u);
  EXPECT_EQ(
      notes()[0],
      "(notes)\n\n(The user means window 1 for this: an app you make with `render_ui` goes there, replacing "
      "what window 1 shows; window 0 and the other windows stay as they are.)");
  EXPECT_TRUE(setups()[0].log_after_lookup);
  EXPECT_FALSE(setups()[0].first_request);
}

TEST_F(TurnSetUp, APlaceIsKeptOnlyBesideAWindowOnScreenAndNotOnAFirstRequest) {
  const auto with_place = [&](std::uint32_t beside) {
    auto r = request();
    r.place = Place{beside, "right"};
    return r;
  };
  // Reads which window the pending place is beside, or none when no place is pending.
  const auto kept = [&] {
    auto conversation = task_session(state, 1)->conversation_state.lock();
    return conversation->screen.pending ? std::optional<std::uint32_t>(conversation->screen.pending->beside)
                                        : std::nullopt;
  };
  run(with_place(0));
  EXPECT_EQ(kept(), std::nullopt);
  change_conversation([](ConversationState& c) {
    c.messages.push_back({{ContentPart::text("a clock")}, Role::User});
    add_windows(c.screen, 1);
  });
  run(with_place(1));
  EXPECT_EQ(kept(), 1u);
  // Window 2 is not on screen, so this place is ignored. The pending one from the run before stays
  // at 1 and is not cleared.
  run(with_place(2));
  EXPECT_EQ(kept(), 1u);
}

TEST_F(TurnSetUp, DanglingToolUsesGetCancelledResultsFirst) {
  change_conversation([](ConversationState& c) {
    // The history ends with two tool uses that have no results, as when a turn is cancelled
    // midway. Chat models expect a result for each tool use in the message that follows.
    c.messages.push_back({{ContentPart::text("a clock")}, Role::User});
    c.messages.push_back(
        {{ContentPart::text("Working."), ContentPart::tool_use("t1", "file_read", json::object()),
          ContentPart::tool_use("t2", "render_ui", json::object())},
         Role::Assistant});
  });
  run(request());
  change_conversation([](ConversationState& c) {
    // One user message answers both ids in their original order, each marked as an error. The
    // recording loop adds no messages, so the third can only come from the repair.
    ASSERT_EQ(c.messages.size(), 3u);
    EXPECT_EQ(c.messages[2], (ChatMessage{{ContentPart::tool_result("t1", "Cancelled by the user.", true),
                                           ContentPart::tool_result("t2", "Cancelled by the user.", true)},
                                          Role::User}));
  });
  // Repaired once: the next turn finds nothing dangling.
  run(request());
  change_conversation([](ConversationState& c) { EXPECT_EQ(c.messages.size(), 3u); });
}

class PrivacyOn final : public ConnectorPrivacy {
 public:
  // Privacy is on for one connector id alone, which is enough to switch masking on for the turns
  // below.
  bool sql_connector_privacy_on(std::string_view id) const override { return id == "sqlite"; }
};

TEST_F(TurnSetUp, PrivacyMasksWhatGoesToARemoteModel) {
  state.connectors = std::make_shared<PrivacyOn>();
  std::vector<std::string> logged;
  // Stands in for the real masking: it replaces the first "Alice" in each text, and its five
  // letters become [PERSON_1].
  services.privacy_scrub = [](std::string_view text) -> Result<std::string> {
    std::string out(text);
    if (const auto at = out.find("Alice"); at != std::string::npos) out.replace(at, 5, "[PERSON_1]");
    return out;
  };
  services.privacy_log_request = [&](std::uint64_t, std::string_view kind, std::string_view source,
                                     std::string_view model, std::string_view text) {
    // Joining the fields lets one string comparison check kind, source, model and text together.
    logged.push_back(std::string(kind) + " " + std::string(source) + " " + std::string(model) + " " +
                     std::string(text));
  };

  // On this computer nothing is masked.
  auto r = request("a card for Alice");
  r.notes = "(from Alice)";
  run(r);
  // Giving the same provider a base URL on another host is all that makes it remote, so the second
  // run of the identical request is masked.
  state.config.with([](Config& c) { c.providers["local"].base_url = "https://models.example/v1"; });
  run(r);
  // Without a masking function the turn must be refused. The third run therefore ends in an error
  // and never reaches the loop, which is why two notes are recorded and not three.
  services.privacy_scrub = nullptr;
  Heard errors("agent://error");
  run(r);

  EXPECT_EQ(notes(), (std::vector<std::string>{"(from Alice)", "(from [PERSON_1])"}));
  // The two blanks after "request" surround an empty source. Text and notes are logged with
  // nothing between them, and the local run adds no entry.
  EXPECT_EQ(logged, (std::vector<std::string>{"request  local/m1 a card for [PERSON_1](from [PERSON_1])"}));
  EXPECT_EQ(debug_events("routing")[1]["request"], "a card for [PERSON_1]");
  ASSERT_EQ(errors.payloads().size(), 1u);
  EXPECT_EQ(errors.payloads()[0]["message"],
            "Privacy protection is on, but this build cannot mask personal data, so nothing was sent.");
  // Three runs leave two rows: the refused turn is not recorded in the statistics.
  EXPECT_EQ(query("SELECT count(*) FROM turns")[0][0], testing::Cell("2"));
}

TEST_F(TurnSetUp, ACompletedAppOnScreenIsNotChanged) {
  const auto app = state.store->insert_app("a clock", "Clock", "<p>clock</p>", "local", "m1", "en");
  ASSERT_TRUE(app);
  // The completed mark is set in the store alone; the conversation knows just the app's id and
  // title, so the turn has to look the mark up.
  ASSERT_TRUE(state.store->set_app_completed(*app, true));
  change_conversation([&](ConversationState& c) {
    c.messages.push_back({{ContentPart::text("a clock")}, Role::User});
    c.current_app = CurrentApp{*app, "Clock"};
    add_windows(c.screen, 1);
  });
  Heard errors("agent://error");
  run(request("make it red"));
  EXPECT_EQ(errors.payloads(),
            (std::vector<json>{
                {{"message", "This app is marked completed. Mark it editable to change it."}, {"task", 1}}}));
  EXPECT_TRUE(setups().empty());

  // A request about another window leaves the app alone.
  auto beside = request("make the list red");
  // Targeting window 1 means the completed app in window 0 is not what would change, so this turn
  // reaches the loop.
  beside.window = 1;
  run(beside);
  EXPECT_EQ(setups().size(), 1u);
}

}  // namespace
}  // namespace doskel::app
