// A whole turn through the default services: set-up, tools, prompt and
// steps against the provider double on 127.0.0.1, over a real library file.
#include "app/agent/turn/turn_connect.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "app/tests/support/provider_double_setup.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "anthropic_stream.hpp"
#include "core/tests/support/provider_double.hpp"
#include "turn_task_fixture.hpp"

namespace doskel::app {
namespace {

using core::llm::ContentPart;
using doskel::testing::ProviderDouble;
using testing::Cell;
using testing::json;

// The names of the task's events in the order they were sent.
class EventOrder {
 public:
  // All names feed one list, so the order between different events is kept, which separate logs
  // per name would lose. The callbacks hold this, so the object must stay where it is until it
  // stops listening.
  explicit EventOrder(std::initializer_list<const char*> names) {
    for (const char* name : names)
      ids_.push_back(event_hub().listen(name, [this, n = std::string(name)](const json& payload) {
        // Events can come from a thread running the turn while the test thread reads, so the list
        // is touched only under the lock.
        std::lock_guard lock(mutex_);
        seen_.emplace_back(n, payload);
        changed_.notify_all();
      }));
  }
  // Runs before the members are destroyed, so no callback stays registered that would use a dead
  // mutex or list.
  ~EventOrder() {
    for (auto id : ids_) event_hub().unlisten(id);
  }
  // Returns a copy, so the caller can go through it without the lock while more events arrive.
  std::vector<std::pair<std::string, json>> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Returns at once if the event was already seen. There is no timeout: a test that waits for an
  // event that is not sent hangs.
  void wait_for(const std::string& name) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      return std::any_of(seen_.begin(), seen_.end(), [&](const auto& e) { return e.first == name; });
    });
  }

 private:
  std::vector<EventHub::ListenerId> ids_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, json>> seen_;
};

// Runs whole turns with the default services, with only the model provider replaced by the double.
// A test queues the provider's answers first, one for each model call in order, then runs the
// request and reads events, rows and conversation.
class TurnConnect : public testing::TurnTaskFixture {
 protected:
  // The double's address is put in place before the services are made, so they are built with the
  // set-up the test wants.
  TurnConnect() {
    testing::use_provider_double(env, state, home.path(), provider.base_url());
    services = default_turn_services();
  }

  // One row for each turn, oldest first. Cells compare as text, so a count of two steps is
  // Cell("2").
  std::vector<std::vector<Cell>> turn_rows() const {
    return query("SELECT outcome, steps FROM turns ORDER BY id");
  }

  testing::ScopedEnv env;
  ProviderDouble provider;
};

TEST_F(TurnConnect, ARenderedAnswerIsSavedShownAndKeptInTheConversation) {
  provider.answer(
      testing::tool_reply("render_ui", {{"title", "Tea timer"}, {"html", "<html><body>tea</body></html>"}}));
  provider.answer(testing::text_reply({"Your ", "timer is ready."}));
  EventOrder events{"agent://render", "agent://done", "agent://error"};
  auto r = request("A tea timer");
  // Taken before run() consumes the request, since the session is how the test reaches the
  // conversation afterwards.
  const auto session = r.session;
  run(std::move(r));

  const auto seen = events.seen();
  // On failure this prints the first event's payload, which holds the message if the turn ended in
  // an error.
  ASSERT_EQ(seen.size(), 2u) << (seen.empty() ? json() : seen[0].second);
  EXPECT_EQ(seen[0].first, "agent://render");
  EXPECT_EQ(seen[0].second["title"], "Tea timer");
  EXPECT_EQ(seen[1].first, "agent://done");
  EXPECT_EQ(seen[1].second["rendered"], true);
  // The two streamed pieces are joined into one text with nothing added between them.
  EXPECT_EQ(seen[1].second["text"], "Your timer is ready.");

  EXPECT_EQ(
      query(
          "SELECT a.prompt, v.version, v.kind, v.request FROM apps a JOIN app_versions v ON v.app_id = a.id"),
      (std::vector<std::vector<Cell>>{
          {Cell("A tea timer"), Cell("1"), Cell("created"), Cell("A tea timer")}}));
  // Two steps, because the tool call and the closing text are separate model calls.
  EXPECT_EQ(turn_rows(), (std::vector<std::vector<Cell>>{{Cell("ok"), Cell("2")}}));

  // The model was sent the composed prompt and the offered tools.
  const auto sent = provider.requests();
  ASSERT_EQ(sent.size(), 2u);
  const json first = json::parse(sent[0].body);
  EXPECT_FALSE(first["system"].empty());
  // The quotes are part of the search, so a longer tool name that merely contains render_ui
  // doesn't match.
  EXPECT_NE(first["tools"].dump().find("\"render_ui\""), std::string::npos);

  // The next request of the conversation continues from what this one left.
  auto conversation = session->conversation_state.lock();
  // The request, the assistant's tool use, the tool result and the final answer. The result is
  // therefore at index 2.
  ASSERT_EQ(conversation->messages.size(), 4u);
  EXPECT_EQ(conversation->messages[2].content[0],
            ContentPart::tool_result("toolu_1", "The interface is now on screen.", false));
  ASSERT_TRUE(conversation->current_app);
  EXPECT_EQ(conversation->current_app->title, "Tea timer");
}

TEST_F(TurnConnect, AWindowTheModelOpensStaysOnTheTasksScreen) {
  provider.answer(testing::tool_reply("split_ui", {{"title", "Notes"}, {"html", "<p>notes</p>"}}));
  provider.answer(testing::text_reply({"Opened."}));
  EventOrder events{"agent://split", "agent://done"};
  auto r = request("Open a notes window");
  const auto session = r.session;
  run(std::move(r));

  const auto seen = events.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "agent://split");
  EXPECT_EQ(seen[0].second["index"], 1);
  auto conversation = session->conversation_state.lock();
  // The list holds only the opened window although its index is 1: number 0 belongs to the app's
  // own page.
  ASSERT_EQ(conversation->screen.windows.size(), 1u);
  EXPECT_EQ(conversation->screen.windows[0].title, "Notes");
  // The expected text is built from the screen as it stands after the turn, so the result must
  // describe the screen with the new window already in it.
  EXPECT_EQ(
      conversation->messages[2].content[0],
      ContentPart::tool_result(
          "toolu_1", "Window 1 is open. " + core::screen::describe_screen(conversation->screen), false));
}

// The app is made in the first step and the window only in the second, so windows stored just at
// the moment the app is saved would miss this one.
TEST_F(TurnConnect, AWindowOpenedInALaterStepIsKeptWithTheApp) {
  provider.answer(
      testing::tool_reply("render_ui", {{"title", "Tea timer"}, {"html", "<html><body>tea</body></html>"}}));
  provider.answer(testing::tool_reply("split_ui", {{"title", "Notes"}, {"html", "<p>notes</p>"}}));
  provider.answer(testing::text_reply({"Both are open."}));
  EventOrder events{"agent://done"};
  run(request("A tea timer with notes"));

  ASSERT_EQ(events.seen().size(), 1u);
  EXPECT_EQ(events.seen()[0].second["rendered"], true);
  // What reopening the app after a restart reads.
  EXPECT_EQ(query("SELECT w.title, w.html FROM app_windows w JOIN apps a ON a.id = w.app_id"),
            (std::vector<std::vector<Cell>>{{Cell("Notes"), Cell("<p>notes</p>")}}));
}

TEST_F(TurnConnect, ARefusedOversizedPageIsNotSentBackToTheModel) {
  // Nine million letters are over 8 MB whether a megabyte is counted as 1,000,000 or 1,048,576
  // bytes.
  const std::string huge = "<html><body>" + std::string(9'000'000, 'a') + "</body></html>";
  provider.answer(testing::tool_reply("render_ui", {{"title", "Huge"}, {"html", huge}}));
  provider.answer(testing::text_reply({"It was too large."}));
  EventOrder events{"agent://render", "agent://done"};
  auto r = request("A huge page");
  const auto session = r.session;
  run(std::move(r));

  const auto seen = events.seen();
  // Only done arrives: a refused page sends no render event, and the refusal doesn't end the turn
  // as an error.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "agent://done");
  EXPECT_EQ(seen[0].second["rendered"], false);
  const auto sent = provider.requests();
  ASSERT_EQ(sent.size(), 2u);
  // The second request repeats the conversation, which includes the model's own tool call. With
  // its input left whole the body would be over 9 MB.
  EXPECT_LT(sent[1].body.size(), 1'000'000u);
  EXPECT_NE(sent[1].body.find("an app may be at most 8 MB"), std::string::npos);
  EXPECT_TRUE(query("SELECT id FROM apps").empty());
  // Nor kept in the conversation.
  auto conversation = session->conversation_state.lock();
  std::size_t kept = 0;
  for (const auto& message : conversation->messages)
    for (const auto& part : message.content)
      if (const auto* use = part.as<ContentPart::ToolUse>()) kept += use->input.dump().size();
  // The tool call is still there with a short input, so its result keeps a call to belong to; only
  // the page is gone from it.
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, 1000u);
}

TEST_F(TurnConnect, AFailedModelCallIsReportedAndTheRequestLeavesNoTrace) {
  provider.answer(ProviderDouble::json(401, R"({"type":"error","error":{"type":"authentication_error",)"
                                            R"("message":"invalid x-api-key"}})"));
  EventOrder events{"agent://done", "agent://error"};
  auto r = request("A tea timer");
  const auto session = r.session;
  run(std::move(r));

  const auto seen = events.seen();
  // A failed turn sends error and no done, so a view hears of exactly one ending.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "agent://error");
  EXPECT_FALSE(seen[0].second["message"].get<std::string>().empty());
  // The call that failed still counts as a step.
  EXPECT_EQ(turn_rows(), (std::vector<std::vector<Cell>>{{Cell("error"), Cell("1")}}));
  // The request got no answer and is taken back, so the next one doesn't follow an unanswered
  // message.
  EXPECT_TRUE(session->conversation_state.lock()->messages.empty());
  EXPECT_TRUE(query("SELECT id FROM apps").empty());
}

TEST_F(TurnConnect, AStopWhileTheAnswerStreamsEndsTheTurnAsCancelled) {
  auto held = ProviderDouble::stream(testing::text_pieces({"Thinking about "}));
  // The stream stays open after its one piece, so the turn is still waiting for more when the stop
  // comes.
  held.stall = true;
  provider.answer(held);
  EventOrder events{"agent://delta", "agent://done", "agent://error"};
  auto r = request("A tea timer");
  const auto session = r.session;
  std::stop_source stop;
  // On a thread of its own, because the turn blocks on the stalled stream and the stop has to come
  // from outside. The request is moved from there, so the test must not use r after this line.
  std::thread task([&] { run_turn_task(state, *runtime, services, std::move(r), stop.get_token()); });
  // Stopping only after the first piece has arrived makes this a stop in the middle of a stream
  // and not one before the call.
  events.wait_for("agent://delta");
  stop.request_stop();
  // The rows and events are read only after the task has ended, or the turn's row might not be
  // written yet.
  task.join();

  // A cancelled turn ends silently: neither done nor error follows the deltas.
  for (const auto& [name, payload] : events.seen()) EXPECT_EQ(name, "agent://delta");
  EXPECT_EQ(turn_rows(), (std::vector<std::vector<Cell>>{{Cell("cancelled"), Cell("1")}}));
  // Not held by a finished turn.
  EXPECT_TRUE(session->conversation_state.try_lock());
}

// The tool results the model was given, in order.
std::vector<ContentPart::ToolResult> tool_results(const std::vector<core::llm::ChatMessage>& messages) {
  // Copies the results, so the list stays valid after the conversation changes or its lock is
  // released.
  std::vector<ContentPart::ToolResult> results;
  for (const auto& message : messages)
    for (const auto& part : message.content)
      if (const auto* result = part.as<ContentPart::ToolResult>()) results.push_back(*result);
  return results;
}

TEST_F(TurnConnect, TheModelListsTheLibraryAndOpensAnAppInWindowZero) {
  const auto app = state.store->insert_app("a clock", "Clock", "<p>clock</p>", "p", "m", "en");
  ASSERT_TRUE(app);
  // Saved once in the connectors screen, with nothing changed: on, and
  // the access it offers first.
  ASSERT_TRUE(state.store->set_connector_values("apps", {}));
  // Explicit ids, because this turn makes two tool calls and each result must carry the id of its
  // own call.
  provider.answer(testing::tool_reply("apps_list", {{"limit", 5}}, "toolu_1"));
  provider.answer(testing::tool_reply("apps_open", {{"id", *app}}, "toolu_2"));
  provider.answer(testing::text_reply({"Your clock is open."}));
  EventOrder events{"agent://render", "agent://done", "approval://request"};
  auto r = request("Which apps do I have?");
  const auto session = r.session;
  run(std::move(r));

  const auto sent = provider.requests();
  ASSERT_EQ(sent.size(), 3u);
  // The tools are checked in the first request, since that is what the model had to choose from.
  const std::string offered = json::parse(sent[0].body)["tools"].dump();
  for (const char* name : {"\"apps_list\"", "\"apps_open\"", "\"apps_save\""})
    EXPECT_NE(offered.find(name), std::string::npos) << name;

  auto conversation = session->conversation_state.lock();
  const auto results = tool_results(conversation->messages);
  ASSERT_EQ(results.size(), 2u);
  ASSERT_FALSE(results[0].is_error) << results[0].content;
  const json listed = json::parse(results[0].content);
  EXPECT_EQ(listed["count"], 1);
  EXPECT_EQ(listed["apps"][0]["id"], *app);
  EXPECT_EQ(results[1], (ContentPart::ToolResult{"toolu_2", "\"Clock\" is now in window 0.", false}));
  // Opening an app also makes it the conversation's current app, just as rendering a new one does.
  ASSERT_TRUE(conversation->current_app);
  EXPECT_EQ(conversation->current_app->id, *app);

  // No card: the library's tools run without asking.
  const auto seen = events.seen();
  // Approval requests are listened for as well, so a card would appear here as a third event.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "agent://render");
  EXPECT_EQ(seen[0].second["title"], "Clock");
  EXPECT_EQ(seen[1].first, "agent://done");
}

TEST_F(TurnConnect, ALibraryConnectorSetToReadOnlyRefusesSavesAndStillReads) {
  const auto app = state.store->insert_app("a clock", "Clock", "<p>clock</p>", "p", "m", "en");
  ASSERT_TRUE(app);
  ASSERT_TRUE(state.store->set_connector_values("apps", {{"access", "Read only", false}}));
  // The same access setting meets a write first and a read second: the save is refused, the get
  // goes through.
  provider.answer(testing::tool_reply("apps_save", {{"id", *app}, {"html", "<p>new</p>"}}, "toolu_1"));
  provider.answer(testing::tool_reply("apps_get", {{"id", *app}}, "toolu_2"));
  provider.answer(testing::text_reply({"It stays as it is."}));
  auto r = request("Make the clock red");
  const auto session = r.session;
  run(std::move(r));

  auto conversation = session->conversation_state.lock();
  const auto results = tool_results(conversation->messages);
  ASSERT_EQ(results.size(), 2u);
  // The refusal goes back to the model as a tool result marked as an error, so the turn carries on
  // and the model can pass on the advice.
  EXPECT_EQ(results[0],
            (ContentPart::ToolResult{"toolu_1",
                                     "The App library connector is read only. Ask the user to set "
                                     "Access to \"Read and write\" in /connectors.",
                                     true}));
  ASSERT_FALSE(results[1].is_error) << results[1].content;
  EXPECT_EQ(json::parse(results[1].content)["html"], "<p>clock</p>");
  // The one version is the one insert_app made, so the refused save wrote nothing.
  EXPECT_EQ(query("SELECT COUNT(*) FROM app_versions"), (std::vector<std::vector<Cell>>{{Cell("1")}}));
}

TEST_F(TurnConnect, UntilTheLibraryConnectorIsSavedItsToolsAreNotOffered) {
  provider.answer(testing::text_reply({"Set it up first."}));
  // Nothing has called set_connector_values for the library here, which is what sets this test
  // apart from the two before it.
  run(request("Open app 1"));

  const auto sent = provider.requests();
  ASSERT_EQ(sent.size(), 1u);
  // Named, since a range over a member of a temporary outlives the temporary.
  const json body = json::parse(sent[0].body);
  for (const json& tool : body["tools"])
    EXPECT_FALSE(tool["name"].get<std::string>().starts_with("apps_")) << tool["name"];
}

TEST_F(TurnConnect, TheTurnsRowIsWrittenBeforeTheViewsHearOfItsEnd) {
  provider.answer(testing::text_reply({"A clock needs no app."}));
  std::vector<std::vector<Cell>> rows_when_done;
  // The query runs inside the callback, so it sees the table as it is at the moment done is sent.
  // Reading it after the run would pass in either order.
  const auto listener = event_hub().listen(
      "agent://done", [&](const json&) { rows_when_done = query("SELECT outcome FROM turns"); });
  run(request("A clock"));
  // The callback refers to a local of this test, so it must be gone before the test returns.
  event_hub().unlisten(listener);

  EXPECT_EQ(rows_when_done, (std::vector<std::vector<Cell>>{{Cell("ok")}}));
}

// A tmpfs of a few megabytes holding the library, filled to the last byte
// once the library is open, so the next write that needs room fails as on
// a full disk. Mounting needs the right to mount; without it the test skips.
class FullDisk {
 public:
  explicit FullDisk(const std::filesystem::path& where) : path_(where) {
    std::filesystem::create_directories(path_);
    // mount returns 0 on success. A failure is only remembered, so the test can ask mounted() and
    // skip.
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, "size=4m") == 0;
  }
  ~FullDisk() {
    // MNT_DETACH takes the mount away even while files in it are open, which is the case here: the
    // fixture's store still has the library open when the disk goes.
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  // Leaves the filler file in place, since removing it would free the room again.
  void fill() {
    std::ofstream filler(path_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    // Flushing after each block makes a lack of room show up at once and not stay hidden in the
    // stream's buffer. The first write or flush that fails ends the loop.
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
    }
  }

 private:
  std::filesystem::path path_;
  bool mounted_ = false;
};

TEST_F(TurnConnect, AnAppTheFullLibraryCannotKeepIsToldAsNotSaved) {
  FullDisk disk(home.path() / "small");
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  auto opened = store::SqliteStore::open((home.path() / "small" / "library.sqlite").string());
  ASSERT_TRUE(opened) << opened.error().message;
  // The library is opened before the disk is filled, since creating it needs room itself.
  state.store = *opened;
  disk.fill();

  // Larger than anything the library's own files have room for already.
  const std::string html = "<html><body>" + std::string(600 * 1024, 'a') + "</body></html>";
  provider.answer(testing::tool_reply("render_ui", {{"title", "Tea timer"}, {"html", html}}));
  provider.answer(testing::text_reply({"Your app is ready."}));
  EventOrder events{"agent://render", "agent://done", "agent://error"};
  run(request("A tea timer"));

  const auto seen = events.seen();
  ASSERT_EQ(seen.size(), 2u);
  // The page is shown although it can't be kept: a failed save costs the stored copy, not the
  // answer.
  EXPECT_EQ(seen[0].first, "agent://render");
  EXPECT_EQ(seen[1].first, "agent://done");
  EXPECT_EQ(seen[1].second["saved"], false);
  // The note is added to the model's text after a blank line, because the model itself claims
  // success and the person would otherwise not learn of the loss.
  EXPECT_EQ(seen[1].second["text"],
            "Your app is ready.\n\nThe app could not be saved to the library: database or disk is full");
}

}  // namespace
}  // namespace doskel::app
