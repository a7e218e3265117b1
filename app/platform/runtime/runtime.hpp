// The asynchronous runtime: a worker pool for asynchronous commands and
// turns, a blocking pool for SQLite, files, keychain and network calls, a
// pool for the calls of pages (which may wait for a person, a model or a
// connector as long as they like, so never on the threads turns run on),
// and a way back to the main thread, which owns every window and web view.
//
// Any thread may post. Work posted to the main thread runs there in order.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>

namespace doskel::app {

// How work reaches the main thread: the GTK main context in the program,
// a queue the test drains in tests.
using MainPoster = std::function<void(std::function<void()>)>;

class Runtime {
 public:
  Runtime(MainPoster main, std::size_t workers = 4, std::size_t blocking = 8, std::size_t page_calls = 16);
  ~Runtime();  // waits for posted work to finish
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void post_worker(std::function<void()> work);
  void post_blocking(std::function<void()> work);
  void post_page_call(std::function<void()> work);
  void post_main(std::function<void()> work);

  // Runs `work` on the worker pool with a stop token; the returned source
  // cancels it. The job checks the token at its own pace.
  std::stop_source spawn_cancellable(std::function<void(std::stop_token)> work);

  // Waits until no work posted to the pools is queued or running, for at
  // most `limit`; answers whether they went idle. The orderly quit uses it
  // so that a job that never lets go cannot keep the process alive.
  bool wait_idle(std::chrono::milliseconds limit);

 private:
  struct Pools;
  std::function<void()> counted(std::function<void()> work);
  std::unique_ptr<Pools> pools_;
  MainPoster main_;
};

}  // namespace doskel::app
