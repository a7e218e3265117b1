#include "app/platform/runtime/runtime.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <condition_variable>
#include <mutex>

namespace doskel::app {

struct Runtime::Pools {
  Pools(std::size_t workers, std::size_t blocking, std::size_t page_calls)
      : worker(workers), blocking(blocking), page_calls(page_calls) {}
  asio::thread_pool worker;
  asio::thread_pool blocking;
  asio::thread_pool page_calls;
  std::mutex mutex;
  std::condition_variable idle;
  std::size_t in_flight = 0;
};

Runtime::Runtime(MainPoster main, std::size_t workers, std::size_t blocking, std::size_t page_calls)
    : pools_(std::make_unique<Pools>(workers, blocking, page_calls)), main_(std::move(main)) {}

Runtime::~Runtime() {
  // Page calls first: they may still hand jobs to the other two.
  pools_->page_calls.join();
  pools_->worker.join();
  pools_->blocking.join();
}

// Counted from the moment it is posted, so queued work keeps the pools busy
// as running work does.
std::function<void()> Runtime::counted(std::function<void()> work) {
  Pools* pools = pools_.get();
  {
    std::lock_guard lock(pools->mutex);
    ++pools->in_flight;
  }
  return [pools, work = std::move(work)] {
    struct Done {
      Pools* pools;
      ~Done() {
        std::lock_guard lock(pools->mutex);
        if (--pools->in_flight == 0) pools->idle.notify_all();
      }
    } done{pools};
    work();
  };
}

void Runtime::post_worker(std::function<void()> work) {
  asio::post(pools_->worker, counted(std::move(work)));
}

void Runtime::post_blocking(std::function<void()> work) {
  asio::post(pools_->blocking, counted(std::move(work)));
}

void Runtime::post_page_call(std::function<void()> work) {
  asio::post(pools_->page_calls, counted(std::move(work)));
}

void Runtime::post_main(std::function<void()> work) { main_(std::move(work)); }

std::stop_source Runtime::spawn_cancellable(std::function<void(std::stop_token)> work) {
  std::stop_source source;
  asio::post(pools_->worker, counted([token = source.get_token(), work = std::move(work)] { work(token); }));
  return source;
}

bool Runtime::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(pools_->mutex);
  return pools_->idle.wait_for(lock, limit, [this] { return pools_->in_flight == 0; });
}

}  // namespace doskel::app
