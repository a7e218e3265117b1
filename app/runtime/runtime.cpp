/*
 * Runs work on two thread pools, one for ordinary jobs and one for blocking ones, and hands
 * main-thread work to the poster given at construction.
 */
#include "app/runtime/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

namespace doskel::app {

struct Runtime::Pools {
  Pools(std::size_t workers, std::size_t blocking) : worker(workers), blocking(blocking) {}
  asio::thread_pool worker;
  asio::thread_pool blocking;
};

Runtime::Runtime(MainPoster main, std::size_t workers, std::size_t blocking)
    : pools_(std::make_unique<Pools>(workers, blocking)), main_(std::move(main)) {}

// The worker pool is drained first, so blocking jobs posted by its last work still run.
Runtime::~Runtime() {
  pools_->worker.join();
  pools_->blocking.join();
}

void Runtime::post_worker(std::function<void()> work) { asio::post(pools_->worker, std::move(work)); }

void Runtime::post_blocking(std::function<void()> work) {
  asio::post(pools_->blocking, std::move(work));
}

void Runtime::post_main(std::function<void()> work) { main_(std::move(work)); }

// Stopping is cooperative: the work must check its token, and runs even if stopped while queued.
// Dropping the returned source does not stop it.
std::stop_source Runtime::spawn_cancellable(std::function<void(std::stop_token)> work) {
  std::stop_source source;
  asio::post(pools_->worker, [token = source.get_token(), work = std::move(work)] { work(token); });
  return source;
}

}  // namespace doskel::app
