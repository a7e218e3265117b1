// Waiting for one job of the blocking pool from a worker: an asynchronous
// command hands its library and network calls to the blocking pool and
// waits for the answer, so the worker pool never sits in SQLite or a socket.
// Call it from a worker or a test thread, never from the main thread.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>

#include "app/platform/runtime/runtime.hpp"
#include "base/error.hpp"

namespace doskel::app {

// The job's answer; a job that throws, or one dropped unrun (the runtime
// shutting down), answers "background task failed".
template <typename T>
Result<T> await_blocking(Runtime& runtime, std::function<Result<T>()> work) {
  auto promise = std::make_shared<std::promise<Result<T>>>();
  auto answer = promise->get_future();
  runtime.post_blocking([promise, work = std::move(work)] {
    try {
      promise->set_value(work());
    } catch (...) {
      promise->set_value(fail("background task failed"));
    }
  });
  promise.reset();
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return fail("background task failed");
  }
}

}  // namespace doskel::app
