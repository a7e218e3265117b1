// Drives the dispatcher without a window: calls go in by name with JSON
// arguments, answers are awaited as (ok, value) pairs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/dispatch/command_call.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/platform/runtime/runtime.hpp"

namespace doskel::app::testing {

struct Answer {
  bool ok = false;
  nlohmann::json value;
};

// Builds a call whose answer arrives through the returned future.
inline std::pair<CommandCall, std::future<Answer>> make_call(std::string name, nlohmann::json args,
                                                             std::string window = "main") {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandCall call;
  call.name = std::move(name);
  call.args = std::make_shared<const nlohmann::json>(std::move(args));
  call.window = std::move(window);
  call.reply = std::make_shared<Reply>([promise](bool ok, const nlohmann::json& value) {
    promise->set_value(Answer{ok, value});
  });
  return {std::move(call), std::move(future)};
}

// A runtime whose "main thread" work runs at once on whichever thread posts.
inline std::unique_ptr<Runtime> make_test_runtime() {
  return std::make_unique<Runtime>([](std::function<void()> work) { work(); }, 4, 4);
}

inline Answer call_and_wait(Dispatcher& dispatcher, std::string name,
                            nlohmann::json args = nlohmann::json::object(), std::string window = "main") {
  auto [call, future] = make_call(std::move(name), std::move(args), std::move(window));
  dispatcher.handle(std::move(call));
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    return Answer{false, "test: no answer within 10 s"};
  return future.get();
}

}  // namespace doskel::app::testing
