/*
 * Takes app ids over a loopback TCP socket. bind_launch_socket makes the socket and learns its
 * port, start hands it to an object with a thread of its own, and run accepts connections one at a
 * time, each served to its end before the next. A line counts only if read_launch_line accepts it
 * with the listener's key; the handler then runs on the listener's thread.
 */
#include "app/launch/app_launch_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "app/launch/launch_line.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

Result<LaunchSocket> bind_launch_socket() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Port 0 lets the kernel pick a free port; getsockname below reads back which one.
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.fd(), 16) != 0) {
    return fail(std::strerror(errno));
  }
  socklen_t size = sizeof address;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    return fail(std::strerror(errno));
  }
  return LaunchSocket{std::move(socket), ntohs(address.sin_port)};
}

std::unique_ptr<AppLaunchListener> AppLaunchListener::start(LaunchSocket socket, std::string key,
                                                            Handler on_app,
                                                            std::chrono::milliseconds read_limit) {
  std::unique_ptr<AppLaunchListener> listener(new AppLaunchListener());
  listener->socket_ = std::move(socket.socket);
  listener->port_ = socket.port;
  listener->key_ = std::move(key);
  listener->on_app_ = std::move(on_app);
  listener->read_limit_ = read_limit;
  // Started last, since run reads the fields set above; the raw pointer holds because the
  // destructor joins the thread.
  listener->thread_ = std::thread([raw = listener.get()] { raw->run(); });
  return listener;
}

AppLaunchListener::~AppLaunchListener() {
  // Set before the shutdown, so the loop finds the flag once accept wakes and ends instead of
  // sleeping and retrying.
  stopping_.store(true);
  // Wakes the blocked accept.
  ::shutdown(socket_.fd(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

void AppLaunchListener::run() {
  while (!stopping_.load()) {
    const int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || stopping_.load()) continue;
      // Out of descriptors and the like: wait a little rather than spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    const Socket connection(fd);
    serve(connection);
  }
}

void AppLaunchListener::serve(const Socket& connection) {
  auto line = read_line(connection, read_limit_, kMaxLaunchLineBytes);
  if (!line || !is_valid_utf8(*line)) return;
  const auto app_id = read_launch_line(*line, key_);
  if (!app_id) return;
  // The "ok" goes out only after the handler has returned; a refused line gets no answer.
  if (on_app_) on_app_(*app_id);
  (void)send_all(connection, "ok\n");
}

}  // namespace doskel::app
