/*
 * A shared channel joins the two ends: the sender sets done under the mutex and notifies, while
 * the detached thread waits on the same channel and interrupts the handle only when the limit
 * passes first.
 */
#include "store/sqlite/watchdog.hpp"

#include <thread>

namespace doskel::store {

void WatchdogSender::send() {
  if (!channel_) return;
  {
    std::lock_guard lock(channel_->mutex);
    channel_->done = true;
  }
  channel_->changed.notify_all();
  channel_.reset();
}

void query_watchdog(std::shared_ptr<WatchdogChannel> receiver, std::chrono::nanoseconds limit,
                    std::shared_ptr<InterruptHandle> handle) {
  using clock = std::chrono::steady_clock;
  auto now = clock::now();
  std::unique_lock lock(receiver->mutex);
  // A very long limit added to the current time would overflow the time point, so it gets a wait
  // without a deadline.
  bool fits = limit <= clock::time_point::max() - now;
  if (!fits) {
    receiver->changed.wait(lock, [&] { return receiver->done; });
    return;
  }
  bool ended = receiver->changed.wait_until(lock, now + limit, [&] { return receiver->done; });
  lock.unlock();
  if (!ended && handle) handle->interrupt();
}

WatchdogSender start_query_watchdog(std::chrono::nanoseconds limit, std::shared_ptr<InterruptHandle> handle) {
  auto channel = std::make_shared<WatchdogChannel>();
  std::thread(query_watchdog, channel, limit, std::move(handle)).detach();
  return WatchdogSender(channel);
}

}  // namespace doskel::store
