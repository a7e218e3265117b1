// A whole turn through the default services: set-up, tools, prompt and
// steps against the provider double on 127.0.0.1, over a real library file.
#include "app/agent/turn/turn_connect.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "../support/provider_double_setup.hpp"
#include "../support/scoped_env.hpp"
#include "anthropic_stream.hpp"
#include "support/provider_double.hpp"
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
  explicit EventOrder(std::initializer_list<const char*> names) {
    for (const char* name : names)
      ids_.push_back(event_hub().listen(name, [this, n = std::string(name)](const json& payload) {
        std::lock_guard lock(mutex_);
        seen_.emplace_back(n, payload);
        changed_.notify_all();
      }));
  }
  ~EventOrder() {
    for (auto id : ids_) event_hub().unlisten(id);
  }
  std::vector<std::pair<std::string, json>> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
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

class TurnConnect : public testing::TurnTaskFixture {
 protected:
  TurnConnect() {
    testing::use_provider_double(env, state, home.path(), provider.base_url());
    services = default_turn_services();
  }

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
  const auto session = r.session;
  run(std::move(r));

  const auto seen = events.seen();
  ASSERT_EQ(seen.size(), 2u) << (seen.empty() ? json() : seen[0].second);
  EXPECT_EQ(seen[0].first, "agent://render");
  EXPECT_EQ(seen[0].second["title"], "Tea timer");
  EXPECT_EQ(seen[1].first, "agent://done");
  EXPECT_EQ(seen[1].second["rendered"], true);
  EXPECT_EQ(seen[1].second["text"], "Your timer is ready.");

  EXPECT_EQ(
      query(
          "SELECT a.prompt, v.version, v.kind, v.request FROM apps a JOIN app_versions v ON v.app_id = a.id"),
      (std::vector<std::vector<Cell>>{
          {Cell("A tea timer"), Cell("1"), Cell("created"), Cell("A tea timer")}}));
  EXPECT_EQ(turn_rows(), (std::vector<std::vector<Cell>>{{Cell("ok"), Cell("2")}}));

  // The model was sent the composed prompt and the offered tools.
  const auto sent = provider.requests();
  ASSERT_EQ(sent.size(), 2u);
  const json first = json::parse(sent[0].body);
  EXPECT_FALSE(first["system"].empty());
  EXPECT_NE(first["tools"].dump().find("\"render_ui\""), std::string::npos);

  // The next request of the conversation continues from what this one left.
  auto conversation = session->conversation_state.lock();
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
  ASSERT_EQ(conversation->screen.windows.size(), 1u);
  EXPECT_EQ(conversation->screen.windows[0].title, "Notes");
  EXPECT_EQ(
      conversation->messages[2].content[0],
      ContentPart::tool_result(
          "toolu_1", "Window 1 is open. " + core::screen::describe_screen(conversation->screen), false));
}

TEST_F(TurnConnect, AFailedModelCallIsReportedAndTheRequestLeavesNoTrace) {
  provider.answer(ProviderDouble::json(401, R"({"type":"error","error":{"type":"authentication_error",)"
                                            R"("message":"invalid x-api-key"}})"));
  EventOrder events{"agent://done", "agent://error"};
  auto r = request("A tea timer");
  const auto session = r.session;
  run(std::move(r));

  const auto seen = events.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, "agent://error");
  EXPECT_FALSE(seen[0].second["message"].get<std::string>().empty());
  EXPECT_EQ(turn_rows(), (std::vector<std::vector<Cell>>{{Cell("error"), Cell("1")}}));
  EXPECT_TRUE(session->conversation_state.lock()->messages.empty());
  EXPECT_TRUE(query("SELECT id FROM apps").empty());
}

TEST_F(TurnConnect, AStopWhileTheAnswerStreamsEndsTheTurnAsCancelled) {
  auto held = ProviderDouble::stream(testing::text_pieces({"Thinking about "}));
  held.stall = true;
  provider.answer(held);
  EventOrder events{"agent://delta", "agent://done", "agent://error"};
  auto r = request("A tea timer");
  const auto session = r.session;
  std::stop_source stop;
  std::thread task([&] { run_turn_task(state, *runtime, services, std::move(r), stop.get_token()); });
  events.wait_for("agent://delta");
  stop.request_stop();
  task.join();

  for (const auto& [name, payload] : events.seen()) EXPECT_EQ(name, "agent://delta");
  EXPECT_EQ(turn_rows(), (std::vector<std::vector<Cell>>{{Cell("cancelled"), Cell("1")}}));
  // Not held by a finished turn.
  EXPECT_TRUE(session->conversation_state.try_lock());
}

// The tool results the model was given, in order.
std::vector<ContentPart::ToolResult> tool_results(const std::vector<core::llm::ChatMessage>& messages) {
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
  provider.answer(testing::tool_reply("apps_list", {{"limit", 5}}, "toolu_1"));
  provider.answer(testing::tool_reply("apps_open", {{"id", *app}}, "toolu_2"));
  provider.answer(testing::text_reply({"Your clock is open."}));
  EventOrder events{"agent://render", "agent://done", "approval://request"};
  auto r = request("Which apps do I have?");
  const auto session = r.session;
  run(std::move(r));

  const auto sent = provider.requests();
  ASSERT_EQ(sent.size(), 3u);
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
  ASSERT_TRUE(conversation->current_app);
  EXPECT_EQ(conversation->current_app->id, *app);

  // No card: the library's tools run without asking.
  const auto seen = events.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "agent://render");
  EXPECT_EQ(seen[0].second["title"], "Clock");
  EXPECT_EQ(seen[1].first, "agent://done");
}

TEST_F(TurnConnect, ALibraryConnectorSetToReadOnlyRefusesSavesAndStillReads) {
  const auto app = state.store->insert_app("a clock", "Clock", "<p>clock</p>", "p", "m", "en");
  ASSERT_TRUE(app);
  ASSERT_TRUE(state.store->set_connector_values("apps", {{"access", "Read only", false}}));
  provider.answer(testing::tool_reply("apps_save", {{"id", *app}, {"html", "<p>new</p>"}}, "toolu_1"));
  provider.answer(testing::tool_reply("apps_get", {{"id", *app}}, "toolu_2"));
  provider.answer(testing::text_reply({"It stays as it is."}));
  auto r = request("Make the clock red");
  const auto session = r.session;
  run(std::move(r));

  auto conversation = session->conversation_state.lock();
  const auto results = tool_results(conversation->messages);
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0],
            (ContentPart::ToolResult{"toolu_1",
                                     "The App library connector is read only. Ask the user to set "
                                     "Access to \"Read and write\" in /connectors.",
                                     true}));
  ASSERT_FALSE(results[1].is_error) << results[1].content;
  EXPECT_EQ(json::parse(results[1].content)["html"], "<p>clock</p>");
  EXPECT_EQ(query("SELECT COUNT(*) FROM app_versions"), (std::vector<std::vector<Cell>>{{Cell("1")}}));
}

TEST_F(TurnConnect, UntilTheLibraryConnectorIsSavedItsToolsAreNotOffered) {
  provider.answer(testing::text_reply({"Set it up first."}));
  run(request("Open app 1"));

  const auto sent = provider.requests();
  ASSERT_EQ(sent.size(), 1u);
  for (const json& tool : json::parse(sent[0].body)["tools"])
    EXPECT_FALSE(tool["name"].get<std::string>().starts_with("apps_")) << tool["name"];
}

}  // namespace
}  // namespace doskel::app
