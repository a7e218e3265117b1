// The running instance's side of the single-instance hand-off: a thread that
// accepts loopback connections, reads one short line from each (side by
// side, each within the read limit), and when it carries this run's key,
// "app" and an id, hands the id on and answers "ok\n". Anything else is
// closed without a word.
//
// `on_app` runs on the listener's thread: it must only post the id to the
// main thread, never open windows itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/error.hpp"
#include "app/platform/launch/socket_line.hpp"

namespace doskel::app {

struct LaunchSocket {
  Socket socket;
  std::uint16_t port = 0;
};

// A listening socket on 127.0.0.1 at a port the system chooses.
Result<LaunchSocket> bind_launch_socket();

class AppLaunchListener {
 public:
  using Handler = std::function<void(std::int64_t app_id)>;

  // Starts the thread, which owns the socket and the key from now on.
  static std::unique_ptr<AppLaunchListener> start(
      LaunchSocket socket, std::string key, Handler on_app,
      std::chrono::milliseconds read_limit = std::chrono::seconds(2));
  ~AppLaunchListener();  // stops accepting and waits for the thread

  std::uint16_t port() const { return port_; }

 private:
  AppLaunchListener() = default;
  // More waiting peers than this and the oldest is dropped.
  static constexpr std::size_t kMaxWaitingPeers = 64;

  void run();
  // Reads what has arrived; true when the connection is done with.
  bool read_some(const Socket& connection, std::string& line);
  void serve(const Socket& connection, const std::string& line);

  Socket socket_;
  Socket wake_;  // an eventfd that ends the wait when the listener stops
  std::uint16_t port_ = 0;
  std::string key_;
  Handler on_app_;
  std::chrono::milliseconds read_limit_{};
  std::size_t accept_batch_ = 1;  // connections taken at most per wake-up
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace doskel::app
