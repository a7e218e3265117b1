// The real dispatcher over a library file with task 1 showing an app of the
// library: the fixture of the commands that act on the app on screen.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/library/history_commands.hpp"
#include "app/commands/library/trash_commands.hpp"
#include "app/commands/session_commands.hpp"
#include "app/commands/versions/version_commands.hpp"

namespace doskel::app::testing {

class LibraryTask : public TurnTaskFixture {
 protected:
  LibraryTask() : dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
    register_version_commands(dispatcher);
    register_trash_commands(dispatcher);
    register_history_commands(dispatcher);
  }

  static std::string page(int version) {
    return "<p>line a</p>\n<p>version " + std::to_string(version) + "</p>\n";
  }

  // An app with versions 1 to `count` (version n from request "step n"),
  // not yet on screen.
  std::int64_t app_with_versions(int count, const std::string& title = "Plant log") {
    auto id = state.store->insert_app("step 1", title, page(1), "local", "m1", "");
    EXPECT_TRUE(id);
    for (int n = 2; n <= count; ++n)
      EXPECT_TRUE(state.store->update_app(*id, "step " + std::to_string(n), page(n), "local", "m1"));
    return *id;
  }

  // Task 1 shows the app, as after a turn or an open.
  void on_screen(std::int64_t app) {
    task_session(state, 1)->conversation_state.lock()->current_app = CurrentApp{app, "shown"};
  }

  Answer call(const std::string& name, json args = json::object()) {
    args["token"] = state.session_token;
    if (!args.contains("task")) args["task"] = 1;
    return call_and_wait(dispatcher, name, args);
  }
  json ok(const std::string& name, json args = json::object()) {
    const Answer answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value;
  }
  std::string refused(const std::string& name, json args = json::object()) {
    const Answer answer = call(name, std::move(args));
    EXPECT_FALSE(answer.ok) << name << ": " << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }

  // The answer as the page receives it, keys in the order sent.
  std::string sent(const std::string& name, json args = json::object()) {
    args["token"] = state.session_token;
    if (!args.contains("task")) args["task"] = 1;
    auto promise = std::make_shared<std::promise<std::string>>();
    auto future = promise->get_future();
    CommandCall raw;
    raw.name = name;
    raw.args = std::make_shared<const json>(std::move(args));
    raw.window = "main";
    raw.reply = std::make_shared<Reply>(
        [promise](bool, const nlohmann::ordered_json& value) { promise->set_value(value.dump()); });
    dispatcher.handle(std::move(raw));
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "no answer";
    return future.get();
  }

  // The row ids of the app's live versions, by number.
  std::map<std::int64_t, std::int64_t> rows(std::int64_t app) {
    std::map<std::int64_t, std::int64_t> out;
    auto list = state.store->versions(app);
    EXPECT_TRUE(list && *list);
    for (const auto& v : (*list)->versions) out[v.version] = v.id;
    return out;
  }

  // The page the library keeps for the app now.
  std::string current_html(std::int64_t app) {
    auto cached = state.store->get(app);
    EXPECT_TRUE(cached && *cached);
    return cached && *cached ? (*cached)->html : "";
  }

  Dispatcher dispatcher;
  Heard render{"agent://render"}, done{"agent://done"};
};

}  // namespace doskel::app::testing
