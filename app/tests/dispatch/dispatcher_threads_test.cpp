// Where command bodies run and where their answers arrive: the test thread
// plays the main thread, and work posted to it waits in a queue until the
// test runs it, as the main loop would on its next turn.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/session_commands.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class MainQueue {
 public:
  void post(std::function<void()> work) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
    posted_.notify_all();
  }
  bool wait_for_work(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, limit, [&] { return !queue_.empty(); });
  }
  // Runs what is queued, on the calling thread.
  void drain() {
    for (;;) {
      std::function<void()> work;
      {
        std::lock_guard lock(mutex_);
        if (queue_.empty()) return;
        work = std::move(queue_.front());
        queue_.pop_front();
      }
      work();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

struct Seen {
  std::mutex mutex;
  std::optional<std::thread::id> body;
  std::optional<std::thread::id> answer;
  json value;
};

class DispatcherThreadsTest : public ::testing::Test {
 protected:
  DispatcherThreadsTest()
      : runtime(
            std::make_unique<Runtime>([this](std::function<void()> work) { main.post(std::move(work)); })),
        dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
  }
  ~DispatcherThreadsTest() override {
    // Answers posted while the pools wind down still reach the queue.
    runtime.reset();
    main.drain();
  }

  // Registers a body that notes its thread, and calls it.
  std::shared_ptr<Seen> call(const std::string& name) {
    auto seen = std::make_shared<Seen>();
    EXPECT_TRUE(dispatcher.add(name, [seen](CommandContext& ctx) -> CommandResult {
      std::lock_guard lock(seen->mutex);
      seen->body = std::this_thread::get_id();
      return json("ran " + ctx.call.name);
    }));
    CommandCall command;
    command.name = name;
    command.args = std::make_shared<const json>(json{{"token", state.session_token}});
    command.window = "main";
    command.reply = std::make_shared<Reply>([seen](bool, const nlohmann::ordered_json& value) {
      std::lock_guard lock(seen->mutex);
      seen->answer = std::this_thread::get_id();
      seen->value = value;
    });
    dispatcher.handle(std::move(command));
    return seen;
  }

  AppState state;
  MainQueue main;
  std::unique_ptr<Runtime> runtime;
  Dispatcher dispatcher;
};

TEST_F(DispatcherThreadsTest, LibraryBodiesRunOnAPoolAndAnswerThroughTheMainThread) {
  // A synchronous library command, and an asynchronous command.
  for (const char* name : {"get_settings", "check_update"}) {
    const auto seen = call(name);
    // The dispatcher has returned; the answer waits for the main thread.
    ASSERT_TRUE(main.wait_for_work(10s)) << name;
    {
      std::lock_guard lock(seen->mutex);
      ASSERT_TRUE(seen->body.has_value()) << name;
      EXPECT_NE(*seen->body, std::this_thread::get_id()) << name;
      EXPECT_FALSE(seen->answer.has_value()) << name << ": answered on the pool";
    }
    main.drain();
    std::lock_guard lock(seen->mutex);
    ASSERT_TRUE(seen->answer.has_value()) << name;
    EXPECT_EQ(*seen->answer, std::this_thread::get_id()) << name;
    EXPECT_EQ(seen->value, "ran " + std::string(name));
  }
}

TEST_F(DispatcherThreadsTest, BlockingAsyncBodiesRunWhileEveryWorkerIsHeld) {
  // Four workers, the runtime's default, each busy until released.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 4; ++i) runtime->post_worker([released] { released.wait(); });

  auto seen = std::make_shared<Seen>();
  ASSERT_TRUE(dispatcher.add("check_update", [seen](CommandContext&) -> CommandResult {
    std::lock_guard lock(seen->mutex);
    seen->body = std::this_thread::get_id();
    return json("ran");
  }));
  CommandCall command;
  command.name = "check_update";
  command.args = std::make_shared<const json>(json{{"token", state.session_token}});
  command.window = "main";
  command.reply = std::make_shared<Reply>([seen](bool, const nlohmann::ordered_json& value) {
    std::lock_guard lock(seen->mutex);
    seen->value = value;
  });
  dispatcher.handle(std::move(command));

  const bool answered = main.wait_for_work(10s);
  release.set_value();
  ASSERT_TRUE(answered) << "the body waited for a worker";
  main.drain();
  std::lock_guard lock(seen->mutex);
  EXPECT_NE(seen->body, std::this_thread::get_id());
  EXPECT_EQ(seen->value, "ran");
}

TEST_F(DispatcherThreadsTest, EveryBlockingRowRunsOnTheBlockingPoolAndAnswersOnTheMainThread) {
  // Every worker is held until all answers are in, so a body handed to the
  // worker pool would never run.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int i = 0; i < 4; ++i) runtime->post_worker([released] { released.wait(); });

  std::vector<std::pair<std::string, std::shared_ptr<Seen>>> calls;
  for (const CommandSpec& spec : command_table()) {
    // The guards of windows and widgets refuse a plain call before the body.
    const bool plain_guard = spec.guard == Guard::Full || spec.guard == Guard::TokenAndVault ||
                             spec.guard == Guard::Token || spec.guard == Guard::Status ||
                             spec.guard == Guard::None;
    if (spec.runs_on != RunsOn::Blocking || spec.raw_body || !plain_guard) continue;
    calls.emplace_back(std::string(spec.name), call(std::string(spec.name)));
  }
  ASSERT_FALSE(calls.empty());

  const auto answered = [&] {
    for (const auto& [name, seen] : calls) {
      std::lock_guard lock(seen->mutex);
      if (!seen->answer) return false;
    }
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!answered() && std::chrono::steady_clock::now() < deadline) {
    main.wait_for_work(100ms);
    main.drain();
  }
  release.set_value();

  for (const auto& [name, seen] : calls) {
    std::lock_guard lock(seen->mutex);
    ASSERT_TRUE(seen->body.has_value()) << name << " never ran";
    EXPECT_NE(*seen->body, std::this_thread::get_id()) << name << " ran on the main thread";
    ASSERT_TRUE(seen->answer.has_value()) << name;
    EXPECT_EQ(*seen->answer, std::this_thread::get_id()) << name;
    EXPECT_EQ(seen->value, "ran " + name);
  }
}

TEST_F(DispatcherThreadsTest, WindowBodiesRunOnTheMainThread) {
  // Synchronous: run and answered before the dispatcher returns.
  const auto fullscreen = call("toggle_fullscreen");
  {
    std::lock_guard lock(fullscreen->mutex);
    EXPECT_EQ(fullscreen->body, std::this_thread::get_id());
    EXPECT_EQ(fullscreen->answer, std::this_thread::get_id());
    EXPECT_EQ(fullscreen->value, "ran toggle_fullscreen");
  }

  // Asynchronous: the dispatcher returns first; the body runs on a later
  // turn of the main thread.
  const auto debug = call("open_debug");
  {
    std::lock_guard lock(debug->mutex);
    EXPECT_FALSE(debug->body.has_value());
  }
  main.drain();
  std::lock_guard lock(debug->mutex);
  EXPECT_EQ(debug->body, std::this_thread::get_id());
  EXPECT_EQ(debug->answer, std::this_thread::get_id());
  EXPECT_EQ(debug->value, "ran open_debug");
}

}  // namespace
}  // namespace doskel::app
