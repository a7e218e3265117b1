#include "app/platform/launch/app_launch_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <vector>

#include "base/error.hpp"
#include "app/platform/launch/launch_line.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

Result<LaunchSocket> bind_launch_socket() {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      // A full accept queue drops a newcomer's handshake, and the system
      // retries it only a second later: a flood of idle peers must not fill
      // it while the listener's thread waits for the processor.
      ::listen(socket.fd(), SOMAXCONN) != 0) {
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
  listener->wake_ = Socket(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Accepts run until the queue is empty, which a blocking socket would
  // answer by waiting: without that, one connection per wake-up.
  const int flags = ::fcntl(listener->socket_.fd(), F_GETFL);
  listener->accept_batch_ =
      flags >= 0 && ::fcntl(listener->socket_.fd(), F_SETFL, flags | O_NONBLOCK) == 0 ? kMaxWaitingPeers : 1;

  listener->thread_ = std::thread([raw = listener.get()] { raw->run(); });
  return listener;
}

AppLaunchListener::~AppLaunchListener() {
  stopping_.store(true);
  const std::uint64_t one = 1;
  if (wake_) (void)!::write(wake_.fd(), &one, sizeof one);
  // Also wakes a blocked poll when the wake-up descriptor could not be made.
  ::shutdown(socket_.fd(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

// Connections are read side by side, each under its own time limit, so a
// peer that connects and says nothing (or says it slowly) never holds up
// the hand-off of a real second start.
void AppLaunchListener::run() {
  using Clock = std::chrono::steady_clock;
  struct Pending {
    Socket socket;
    std::string line;
    Clock::time_point deadline;
  };
  std::deque<Pending> pending;
  std::vector<pollfd> polled;
  while (!stopping_.load()) {
    const auto now = Clock::now();
    std::erase_if(pending, [now](const Pending& p) { return p.deadline <= now; });
    polled.clear();
    polled.push_back({socket_.fd(), POLLIN, 0});
    polled.push_back({wake_ ? wake_.fd() : -1, POLLIN, 0});
    int timeout = -1;
    for (const Pending& p : pending) {
      polled.push_back({p.socket.fd(), POLLIN, 0});
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(p.deadline - now).count();
      timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    if (stopping_.load()) break;

    // Reads first: the indices of `polled` follow `pending` as it is now.
    std::vector<std::size_t> done;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (polled[i + 2].revents == 0) continue;
      if (read_some(pending[i].socket, pending[i].line)) done.push_back(i);
    }
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(*it));

    // Everything queued is taken at once (up to a bound, so the reads get
    // their turn), since a busy machine may have let many peers pile up.
    if (polled[0].revents & POLLIN) {
      for (std::size_t taken = 0; taken < accept_batch_; ++taken) {
        const int fd = ::accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
          // A flood of connections costs a bounded number of descriptors:
          // the oldest waiting peer gives way.
          if (pending.size() >= kMaxWaitingPeers) pending.pop_front();
          pending.push_back(Pending{Socket(fd), {}, Clock::now() + read_limit_});
          continue;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
          // Out of descriptors and the like: wait a little rather than spin.
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        break;
      }
    }
  }
}

bool AppLaunchListener::read_some(const Socket& connection, std::string& line) {
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::recv(connection.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno != EAGAIN && errno != EWOULDBLOCK;  // still waiting, or a read error
    }
    if (got == 0) break;  // the end of the stream ends the line
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    const auto end = chunk.find('\n');
    line.append(chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1));
    if (line.size() > kMaxLaunchLineBytes) return true;
    if (end != std::string_view::npos) break;
  }
  serve(connection, line);
  return true;
}

void AppLaunchListener::serve(const Socket& connection, const std::string& line) {
  if (!is_valid_utf8(line)) return;
  const auto app_id = read_launch_line(line, key_);
  if (!app_id) return;
  if (on_app_) on_app_(*app_id);
  (void)send_all(connection, "ok\n");
}

}  // namespace doskel::app
