// A thread that stops a long read: unless its starter drops the sending end
// (or sends) before the time limit, it interrupts the statement running on
// the watched connection.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "store/sqlite/connection.hpp"

namespace doskel::store {

struct WatchdogChannel {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;  // a message arrived or the sending end was dropped
};

// The sending end: dropping it (or calling send) ends the watch.
class WatchdogSender {
 public:
  explicit WatchdogSender(std::shared_ptr<WatchdogChannel> channel) : channel_(std::move(channel)) {}
  WatchdogSender(WatchdogSender&&) noexcept = default;
  WatchdogSender& operator=(WatchdogSender&&) noexcept = default;
  WatchdogSender(const WatchdogSender&) = delete;
  WatchdogSender& operator=(const WatchdogSender&) = delete;
  ~WatchdogSender() { send(); }
  void send();

 private:
  std::shared_ptr<WatchdogChannel> channel_;
};

// The watchdog's body: waits until the channel ends or the limit passes, and
// only in the second case interrupts the connection (nothing when closed).
void query_watchdog(std::shared_ptr<WatchdogChannel> receiver, std::chrono::nanoseconds limit,
                    std::shared_ptr<InterruptHandle> handle);

// Starts query_watchdog on a thread of its own that nobody joins.
WatchdogSender start_query_watchdog(std::chrono::nanoseconds limit, std::shared_ptr<InterruptHandle> handle);

}  // namespace doskel::store
