/*
 * Drives the widget call commands end to end: a request goes through a real dispatcher and
 * runtime, and the test blocks until its answer comes back. The state sits on a temporary SQLite
 * store, while the services that would touch windows, models or tools are lambdas that record what
 * they were asked. Two widgets share that state, so many tests check that one widget's key, page
 * or limit doesn't reach the other. Tests replace single services before their first call when
 * they need real tools, a held operation or a failing emit.
 */
#include "app/commands/desktop_widget_call_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "app/tests/agent/anthropic_stream.hpp"
#include "app/tests/support/command_harness.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "app/commands/session_commands.hpp"
#include "app/state/events/events.hpp"
#include "app/platform/runtime/page_call_slots.hpp"
#include "app/desktop/widgets/widget_sysop.hpp"
#include "core/llm/provider.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "core/tests/support/provider_double.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using testing::Answer;
using testing::call_and_wait;

// Widget 1 belongs to an app that is in the store, widget 2 to an id that isn't. Services run on
// other threads than the test body, so what they record goes behind seen_lock.
class WidgetCalls : public ::testing::Test {
 protected:
  WidgetCalls() : runtime(testing::make_test_runtime()), dispatcher(*runtime) {
    // The theme and shared-done commands are checked against this token; the widget's own commands
    // use the key instead.
    state.session_token = make_session_token();
    auto opened = store::SqliteStore::open((home.path() / "library.sqlite").string());
    state.store = std::move(*opened);
    app_id = *state.store->insert_app("a clock", "Clock", "<p>tick</p>", "anthropic", "m", "en");
    state.desktop_widgets = widgets;
    add_widget(1, "key-one", app_id);
    // The store holds a single app, so app_id + 1 matches no row. Loading widget 2 therefore
    // fails, while its key and its shared calls still work.
    add_widget(2, "key-two", app_id + 1);
    services->widgets = [this] { return widgets; };
    services->show_main_window = [this] { note("show main"); };
    services->emit = [this](std::string_view label, std::string_view event,
                            const json& payload) -> Result<void> {
      std::lock_guard lock(seen_lock);
      emitted.push_back({std::string(label), std::string(event), payload});
      return {};
    };
    // Stands in for the real operation: it notes the task id and answers "done". An empty steps
    // list therefore proves that a call was refused before anything ran.
    services->exec_widget_call = [this](const sysop::SysOp&, std::uint64_t task) -> Result<ojson> {
      note("exec " + std::to_string(task));
      return ojson("done");
    };
    // Short enough that a shared call nobody answers ends within the test, long enough for a test
    // thread to answer one in time.
    services->shared_wait = std::chrono::milliseconds(300);
    register_session_commands(dispatcher, state);
    register_widget_call_commands(dispatcher, services);
  }

  // Label, key and task id are what the commands tie together. With n = 2 the window is
  // "deskwidget-2" and its calls run under task kWidgetTaskBase + 2.
  void add_widget(std::uint32_t n, std::string key, std::int64_t app) {
    DesktopWidget w;
    w.label = "deskwidget-" + std::to_string(n);
    w.key = std::move(key);
    w.app_id = app;
    w.task_id = kWidgetTaskBase + n;
    widgets->add(std::move(w));
  }
  void note(std::string what) {
    std::lock_guard lock(seen_lock);
    steps.push_back(std::move(what));
  }
  // Sends one page call and blocks until it is answered. The defaults are widget 1's window and
  // key; pass both to speak for widget 2, since a key from the wrong window is refused.
  Answer call(const std::string& method, json args = json::object(),
              const std::string& window = "deskwidget-1", const std::string& key = "key-one") {
    return call_and_wait(dispatcher, "desktop_widget_call",
                         {{"key", key}, {"method", method}, {"args", std::move(args)}, {"language", "en"}},
                         window);
  }

  struct Emitted {
    std::string label, event;
    json payload;
  };
  doskel::testing::TempDir home;
  AppState state;
  std::int64_t app_id = 0;
  std::shared_ptr<DesktopWidgets> widgets = std::make_shared<DesktopWidgets>();
  std::shared_ptr<WidgetCallServices> services = std::make_shared<WidgetCallServices>();
  // Must stay above dispatcher: members are built in declaration order and the dispatcher is
  // constructed from *runtime. In reverse, the dispatcher is destroyed first.
  std::unique_ptr<Runtime> runtime;
  Dispatcher dispatcher;
  std::mutex seen_lock;
  std::vector<std::string> steps;
  std::vector<Emitted> emitted;
};

TEST_F(WidgetCalls, TheKeyIsHandedOutOnceAndOnlyToItsOwnWindow) {
  const Answer first = call_and_wait(dispatcher, "desktop_widget_hello", json::object(), "deskwidget-1");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value.dump(),
            json({{"key", "key-one"}, {"app_id", app_id}, {"pinned", false}, {"app_window", false}}).dump());
  // The same window asking again is refused, so a page that runs later in that window can't obtain
  // the key this way.
  EXPECT_EQ(call_and_wait(dispatcher, "desktop_widget_hello", json::object(), "deskwidget-1").value,
            "unauthorized");
  EXPECT_EQ(call_and_wait(dispatcher, "desktop_widget_hello", json::object(), "main").value, "unauthorized");
  // Another widget's key from this window proves nothing.
  EXPECT_EQ(call("speech_status", json::object(), "deskwidget-1", "key-two").value, "unauthorized");
  EXPECT_EQ(call_and_wait(dispatcher, "desktop_widget_load", {{"key", "key-two"}}, "deskwidget-1").value,
            "unauthorized");
}

TEST_F(WidgetCalls, LoadRegistersOnePageUnderTheWidgetsTaskAndRefusesWhileLocked) {
  // Set before the load because the load answer carries the theme held at that moment.
  widgets->set_theme({{"dark", true}, {"tokens", json::object()}});
  const Answer first = call_and_wait(dispatcher, "desktop_widget_load", {{"key", "key-one"}}, "deskwidget-1");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value["title"], "Clock");
  EXPECT_EQ(first.value["theme"]["dark"], true);
  const std::string page = first.value["id"];
  EXPECT_EQ(state.pages.page_html(page), "<p>tick</p>");
  // Loading again registers a new page id and drops the former one, so a widget holds one page at
  // a time.
  const Answer again = call_and_wait(dispatcher, "desktop_widget_load", {{"key", "key-one"}}, "deskwidget-1");
  EXPECT_FALSE(state.pages.page_html(page)) << "the earlier page is forgotten";
  EXPECT_TRUE(state.pages.page_html(again.value["id"]));

  EXPECT_EQ(call_and_wait(dispatcher, "desktop_widget_load", {{"key", "key-two"}}, "deskwidget-2").value,
            "This app is no longer in your library.");
  testing::set_vault_locked(state, true);
  EXPECT_EQ(call_and_wait(dispatcher, "desktop_widget_load", {{"key", "key-one"}}, "deskwidget-1").value,
            "locked");
}

TEST_F(WidgetCalls, TheThemeGoesToEveryWindowAndIsKeptForTheNextLoad) {
  const json theme{{"dark", true}, {"tokens", {{"--qemo-bg", "#000"}}}, {"labels", {{"pin", "Pin"}}}};
  EXPECT_EQ(call_and_wait(dispatcher, "desktop_widget_theme", {{"token", "wrong"}, {"theme", theme}}).value,
            "unauthorized");
  // The token is checked before anything is sent, so the wrong one leaves no event behind.
  EXPECT_TRUE(emitted.empty());
  EXPECT_TRUE(
      call_and_wait(dispatcher, "desktop_widget_theme", {{"token", state.session_token}, {"theme", theme}})
          .ok);
  // One event per registered widget, in the order they were added. The later load then returns the
  // same theme, which shows that it was stored as well as sent.
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0].label, "deskwidget-1");
  EXPECT_EQ(emitted[1].label, "deskwidget-2");
  EXPECT_EQ(emitted[1].event, "deskwidget://theme");
  EXPECT_EQ(emitted[1].payload, theme);
  EXPECT_EQ(
      call_and_wait(dispatcher, "desktop_widget_load", {{"key", "key-one"}}, "deskwidget-1").value["theme"],
      theme);
}

TEST_F(WidgetCalls, EveryMethodIsRefusedWhileLockedOrSignedOut) {
  // The list mixes methods that run, methods refused in widgets and a name that doesn't exist. All
  // get the same answer, so the state is checked before the method is looked up and a refusal
  // tells nothing about which names exist.
  for (const char* method : {"soundfont_current", "storage_get", "ask", "read_file", "no_such_method"}) {
    testing::set_vault_locked(state, true);
    EXPECT_EQ(call(method).value, "locked") << method;
    testing::set_vault_locked(state, false);
    testing::sign_in(state, std::nullopt);
    EXPECT_EQ(call(method).value, "signed_out") << method;
    state.api.reset();
  }
  EXPECT_TRUE(steps.empty());
}

TEST_F(WidgetCalls, MethodsOutsideTheTableAnswerTheNotAvailableText) {
  // Names are matched exactly: "Read_file" is refused though "read_file" runs. A connector call is
  // judged by its tool, so apps_open is refused here while apps_get is allowed in a later test.
  const std::vector<std::pair<std::string, json>> cases{
      {"storage_get", {{"key", "k"}}},     {"storage_set", {{"key", "k"}, {"value", 1}}},
      {"answer", {{"text", "hi"}}},        {"browse", {{"url", "https://example.org"}}},
      {"invites_create", json::object()},  {"connector", {{"tool", "apps_open"}, {"args", json::object()}}},
      {"Read_file", {{"path", "/tmp/x"}}},
  };
  for (const auto& [method, args] : cases) {
    const Answer answer = call(method, args);
    EXPECT_FALSE(answer.ok) << method;
    EXPECT_EQ(answer.value, kNotInWidget) << method;
  }
  EXPECT_TRUE(steps.empty()) << "nothing ran";
}

// Calls that wait (here on a held operation, as on a card) run on the page
// calls' own pool: the worker pool, where turns run, stays free, and one
// widget past its bound is refused while another widget still gets through.
TEST_F(WidgetCalls, WaitingCallsLeaveTheTurnsThreadsFreeAndOneWidgetIsBounded) {
  std::promise<void> release;
  // Shared, so that one set_value lets all held operations go together.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting{0};
  services->exec_widget_call = [&](const sysop::SysOp&, std::uint64_t) -> Result<ojson> {
    ++waiting;
    released.wait();
    return ojson("done");
  };
  std::vector<std::future<Answer>> answers;
  // Five calls from one widget against a bound of four: four enter the held operation and one is
  // turned away. The calls are handed over without waiting, since waiting for the first would
  // block until release.
  for (int i = 0; i < 5; ++i) {
    auto [call, answer] = testing::make_call(
        "desktop_widget_call",
        {{"key", "key-one"}, {"method", "read_file"}, {"args", {{"path", "/tmp/x"}}}, {"language", "en"}},
        "deskwidget-1");
    dispatcher.handle(std::move(call));
    answers.push_back(std::move(answer));
  }
  // Four wait; whichever came last is refused at once.
  std::vector<Answer> refused;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Which of the five is refused depends on thread timing, so all are polled, for ten seconds at
  // most. get() leaves its future invalid, and the valid() checks here and below skip the one
  // already read.
  while (refused.empty() && std::chrono::steady_clock::now() < give_up) {
    for (auto& answer : answers)
      if (answer.valid() && answer.wait_for(std::chrono::milliseconds(10)) == std::future_status::ready)
        refused.push_back(answer.get());
  }
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0].value, std::string(kTooManyPageCalls));

  // A turn's job runs while the four still wait.
  std::promise<void> turn_ran;
  auto ran = turn_ran.get_future();
  // If the held calls sat on the worker pool, this job could be stuck behind them and the wait
  // would run out.
  runtime->post_worker([&] { turn_ran.set_value(); });
  EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The count is four, not five: the refused call never reached the operation.
  EXPECT_EQ(waiting.load(), 4);
  // Has to come before the remaining get() calls, which would otherwise block on operations that
  // are still held.
  release.set_value();
  for (auto& answer : answers) {
    if (answer.valid()) {
      EXPECT_EQ(answer.get().value, "done");
    }
  }
  // The slots are given back with the answers.
  EXPECT_EQ(call("read_file", {{"path", "/tmp/x"}}).value, "done");
}

TEST_F(WidgetCalls, AConnectorCallRunsTheLibraryToolWithThePagesArguments) {
  // Swaps the recording stub for the real operation, so the call goes through to the store and
  // returns the saved html.
  services->exec_widget_call = [this](const sysop::SysOp& op, std::uint64_t task) {
    return run_widget_sysop(state, *runtime, op, task);
  };
  // A card would wait for an answer: refuse it, so the test fails instead.
  const auto cards = event_hub().listen("approval://request", [this](const json& card) {
    resolve_approval_body(state, card["id"].get<std::string>(), ApprovalDecision::Deny);
  });
  ASSERT_TRUE(state.store->set_connector_values("apps", {}));
  const Answer got = call("connector", {{"tool", "apps_get"}, {"args", {{"id", app_id}}}});
  // The listener captures this fixture, so it is removed before the assertion below, which can
  // leave the test early.
  event_hub().unlisten(cards);
  ASSERT_TRUE(got.ok) << got.value;
  EXPECT_EQ(got.value["html"], "<p>tick</p>");
}

// The widget's page is reloaded with a new id (its app was changed, the
// program started again): what the person allowed the former page for the
// session does not pass to the new one.
TEST_F(WidgetCalls, ASessionAnswerHoldsForTheWidgetsPageOfThatTime) {
  services->exec_widget_call = [this](const sysop::SysOp& op, std::uint64_t task) {
    return run_widget_sysop(state, *runtime, op, task);
  };
  std::atomic<int> cards{0};
  // Atomic because the listener may run on the thread that handles the call while the test body
  // changes the decision or reads the count.
  std::atomic<ApprovalDecision> decision{ApprovalDecision::Session};
  const auto listener = event_hub().listen("approval://request", [&](const json& card) {
    ++cards;
    resolve_approval_body(state, card["id"].get<std::string>(), decision.load());
  });
  const json command = {{"command", "true"}};
  const Answer loaded =
      call_and_wait(dispatcher, "desktop_widget_load", {{"key", "key-one"}}, "deskwidget-1");
  ASSERT_TRUE(loaded.ok) << loaded.value;
  EXPECT_TRUE(call("run_command", command).ok);
  // The first call raises a card, answered for the session; this one runs on that grant without a
  // card, so the count stays at 1.
  EXPECT_TRUE(call("run_command", command).ok);
  EXPECT_EQ(cards.load(), 1);

  // The reload gives the page a new id. The grant no longer applies, so the next call raises card
  // 2, and this time it is denied.
  ASSERT_TRUE(call_and_wait(dispatcher, "desktop_widget_load", {{"key", "key-one"}}, "deskwidget-1").ok);
  decision = ApprovalDecision::Deny;
  EXPECT_EQ(call("run_command", command).value, "The user denied this action.");
  EXPECT_EQ(cards.load(), 2);
  event_hub().unlisten(listener);
}

TEST_F(WidgetCalls, AnOperationThatMayAskBringsTheMainWindowForwardFirst) {
  const Answer read = call("read_file", {{"path", "/tmp/notes.txt"}});
  EXPECT_TRUE(read.ok) << read.value;
  // The order matters: the main window has to be in front before the operation starts, because a
  // card may appear there.
  EXPECT_EQ(steps, (std::vector<std::string>{"show main", "exec " + std::to_string(kWidgetTaskBase + 1)}));

  // A failed check brings nothing forward and runs nothing; an empty tool
  // name reaches the check and gets its refusal.
  steps.clear();
  const Answer bad = call("read_file", json::object());
  EXPECT_FALSE(bad.ok);
  const Answer nameless = call("connector", {{"args", json::object()}});
  EXPECT_FALSE(nameless.ok);
  EXPECT_NE(nameless.value, kNotInWidget);
  EXPECT_TRUE(steps.empty());

  struct Case {
    const char* method;
    json args;
    bool forward;
  };
  // The choice can depend on the arguments: vfile_save with content stays in the background, but
  // with from_path it reads a file and comes forward. A name that isn't known here, such as a
  // connector tool, counts as one that may ask.
  const Case table[] = {
      {"read_file", json::object(), true},         {"folder_read", json::object(), false},
      {"list_folders", json::object(), false},     {"vfile_save", {{"content", "x"}}, false},
      {"vfile_save", {{"from_path", "/a"}}, true}, {"midi_access", json::object(), true},
      {"invites_list", json::object(), false},     {"a_connector_tool", json::object(), true},
  };
  for (const Case& c : table)
    EXPECT_EQ(widget_call_brings_main_forward(c.method, c.args), c.forward) << c.method << " " << c.args;
}

TEST_F(WidgetCalls, SharedDataCallsAreRelayedAndAnsweredByTheirIds) {
  // Each call blocks until its answer arrives, so both run on threads of their own while the test
  // plays the main window.
  auto a = std::async(std::launch::async, [&] { return call("shared_list", {{"q", 1}}); });
  auto b = std::async(std::launch::async, [&] {
    return call("shared_op", {{"q", 2}}, "deskwidget-2", "key-two");
  });
  std::vector<Emitted> sent;
  // Waits up to 200 × 5 ms for both events and copies them under the lock, so the checks below
  // work on a fixed snapshot.
  for (int i = 0; i < 200 && sent.size() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::lock_guard lock(seen_lock);
    sent = emitted;
  }
  ASSERT_EQ(sent.size(), 2u);
  // The two calls may arrive in either order, so they are told apart by method rather than
  // position.
  const json& from_a = sent[0].payload["method"] == "shared_list" ? sent[0].payload : sent[1].payload;
  const json& from_b = sent[0].payload["method"] == "shared_list" ? sent[1].payload : sent[0].payload;
  EXPECT_EQ(sent[0].label, "main");
  EXPECT_EQ(sent[0].event, "deskwidget://shared");
  EXPECT_EQ(from_a["app"], app_id);
  EXPECT_EQ(from_a["args"], json({{"q", 1}}));
  EXPECT_EQ(from_b["app"], app_id + 1);
  // Ids are handed out one after the other across widgets. Whichever call came first, the larger
  // id is the smaller plus one.
  EXPECT_EQ(std::max(from_a["id"].get<std::uint64_t>(), from_b["id"].get<std::uint64_t>()),
            std::min(from_a["id"].get<std::uint64_t>(), from_b["id"].get<std::uint64_t>()) + 1);

  const auto done = [&](json args) {
    args["token"] = state.session_token;
    return call_and_wait(dispatcher, "desktop_widget_shared_done", args);
  };
  // Answered b first, then a, so a relay that paired answers by order or by widget position would
  // fail. A "value" makes the call succeed, an "error" makes it fail with that text.
  EXPECT_TRUE(done({{"id", from_b["id"]}, {"value", {{"rows", 3}}}}).ok);
  EXPECT_TRUE(done({{"id", from_a["id"]}, {"error", "No such list."}}).ok);
  // A late or unknown id is ignored.
  EXPECT_EQ(done({{"id", 999999}, {"value", 1}}).value, nullptr);

  const Answer answer_a = a.get();
  const Answer answer_b = b.get();
  EXPECT_EQ(answer_a.value, "No such list.");
  EXPECT_FALSE(answer_a.ok);
  EXPECT_EQ(answer_b.value, json({{"rows", 3}}));
}

TEST_F(WidgetCalls, AnUnansweredSharedCallEndsWithItsText) {
  const auto started = std::chrono::steady_clock::now();
  const Answer answer = call("shared_list");
  EXPECT_EQ(answer.value, kSharedNoAnswer);
  EXPECT_GE(std::chrono::steady_clock::now() - started, services->shared_wait);

  // When the event can't be delivered, the emit error itself becomes the answer instead of the
  // no-answer text.
  services->emit = [](std::string_view, std::string_view, const json&) -> Result<void> {
    return fail("The window main is not open.");
  };
  EXPECT_EQ(call("shared_op").value, "The window main is not open.");
}

TEST_F(WidgetCalls, SpeedIsPassedOnlyWhenItIsANumber) {
  std::vector<std::optional<float>> speeds;
  services->voices_say = [&](std::string, std::string, std::optional<float> speed) -> Result<ojson> {
    speeds.push_back(speed);
    return nullptr;
  };
  // The string "1.5" isn't converted: it counts as no speed, the same as leaving it out. Only the
  // number 1.5 arrives, giving nullopt, 1.5, nullopt.
  call("voices_say", {{"voice", "v"}, {"text", "hi"}, {"speed", "1.5"}});
  call("voices_say", {{"voice", "v"}, {"text", "hi"}, {"speed", 1.5}});
  call("voices_say", {{"text", "hi"}});
  EXPECT_EQ(speeds, (std::vector<std::optional<float>>{std::nullopt, 1.5f, std::nullopt}));
}

TEST_F(WidgetCalls, AskScrubsLogsAndAsksOneQuestionAtATimePerWidget) {
  doskel::testing::ProviderDouble provider;
  auto reply = testing::text_reply({"Ten ", "past [P1]"});
  // The pause between the reply's pieces stretches each question, so two that overlapped would be
  // seen to.
  reply.gap = std::chrono::milliseconds(60);
  provider.answer(reply);
  std::atomic<int> active{0}, most{0};
  std::vector<std::string> logged;
  services->model_endpoint = [&](AppState&, std::uint64_t) -> Result<core::llm::ModelEndpoint> {
    // A question counts as active from here until privacy_reveal lowers the count. If the second
    // began before the first was revealed, the count would reach 2 and most would keep it.
    most = std::max(most.load(), ++active);
    core::llm::ModelEndpoint endpoint;
    endpoint.provider = *core::llm::parse_provider("anthropic");
    endpoint.base_url = provider.base_url();
    endpoint.model = "claude-test";
    endpoint.api_key = "sk-ant";
    return endpoint;
  };
  services->privacy_applies = [](const core::llm::ModelEndpoint&) { return true; };
  services->privacy_scrub = [](std::string_view text) -> Result<std::string> {
    return "<scrubbed " + std::string(text) + ">";
  };
  services->privacy_log = [&](std::uint64_t task, std::string_view kind, std::string_view name,
                              std::string_view, std::string_view text) {
    std::lock_guard lock(seen_lock);
    logged.push_back(std::to_string(task - kWidgetTaskBase) + " " + std::string(kind) + " " +
                     std::string(name) + " " + std::string(text));
  };
  services->privacy_reveal = [&](std::string_view text) {
    --active;
    std::string out(text);
    // The 4 is the length of "[P1]". The pieces join to "Ten past [P1]", which becomes "Ten past
    // Bob", so the placeholder is resolved on the answer's way back to the page.
    out.replace(out.find("[P1]"), 4, "Bob");
    return out;
  };

  auto first = std::async(std::launch::async, [&] {
    return call("ask", {{"prompt", "prompt"}, {"system", "system"}});
  });
  auto second = std::async(std::launch::async, [&] { return call("ask", {{"prompt", "prompt"}}); });
  const Answer one = first.get();
  const Answer two = second.get();
  ASSERT_TRUE(one.ok) << one.value;
  EXPECT_EQ(one.value, "Ten past Bob");
  EXPECT_EQ(two.value, "Ten past Bob");
  EXPECT_EQ(most.load(), 1) << "the widget's questions overlapped";

  // The log holds the scrubbed text, with system and prompt joined by a blank line. The leading 1
  // is the task id less kWidgetTaskBase. The entries are searched for because either question may
  // come first.
  EXPECT_NE(std::ranges::find(logged, "1 app doskel.ask <scrubbed system>\n\n<scrubbed prompt>"),
            logged.end());
  EXPECT_NE(std::ranges::find(logged, "1 app doskel.ask <scrubbed prompt>"), logged.end());
  const auto requests = provider.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    const json body = json::parse(request.body);
    EXPECT_EQ(body["max_tokens"], 16000);
    // The provider must receive the scrubbed prompt, not the one the page sent.
    EXPECT_EQ(body["messages"][0]["content"].dump().find("<scrubbed prompt>") != std::string::npos, true);
  }
}

}  // namespace
}  // namespace doskel::app
