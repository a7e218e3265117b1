/*
 * Runs short text exchanges over TCP on the loopback interface, each wait bounded in time.
 * connect_loopback makes a non-blocking Socket; send_all writes first and polls only when the
 * kernel takes nothing, while read_line polls before each read. Deadlines use the steady clock, so
 * a change of the wall clock doesn't move them.
 */
#include "app/platform/launch/socket_line.hpp"
#include "base/error.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace doskel::app {
namespace {

using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative time-out as a wait without end; a deadline already
// past gives 0, a check that returns at once.
int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Waits for `events` until the deadline; false on time-out or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, remaining_ms(deadline));
    // Also true for POLLERR and POLLHUP, which poll reports unasked; the caller's next socket call
    // brings the error out.
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

Socket::~Socket() {
  if (fd_ >= 0) ::close(fd_);
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    // The old descriptor would leak if it were overwritten unclosed; the self check above keeps
    // this from closing the one being taken.
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!socket) return fail(std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto deadline = Clock::now() + limit;
  if (::connect(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS) return fail(std::strerror(errno));
    if (!wait_for(socket.fd(), POLLOUT, deadline)) return fail("connection timed out");
    int error = 0;
    socklen_t size = sizeof error;
    // Writable means only that the attempt has ended; SO_ERROR tells how. When getsockopt itself
    // fails, error stays 0 and errno holds the reason.
    if (::getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      return fail(std::strerror(error ? error : errno));
    }
  }
  return socket;
}

Result<std::string> read_line(const Socket& socket, std::chrono::milliseconds limit, std::size_t max_bytes) {
  const auto deadline = Clock::now() + limit;
  std::string line;
  char buffer[8192];
  for (;;) {
    if (!wait_for(socket.fd(), POLLIN, deadline)) return fail("no answer in time");
    const ssize_t got = ::recv(socket.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(std::strerror(errno));
    }
    // The peer closed: the result may be empty or lack its line feed.
    if (got == 0) return line;
    const std::string_view chunk(buffer, static_cast<std::size_t>(got));
    if (const auto end = chunk.find('\n'); end != std::string_view::npos) {
      // Anything after the line feed is dropped: "ok\nmore" gives "ok\n". The line feed counts
      // towards max_bytes.
      line.append(chunk.substr(0, end + 1));
      if (line.size() > max_bytes) return fail("line too long");
      return line;
    }
    line.append(chunk);
    if (line.size() > max_bytes) return fail("line too long");
  }
}

Result<void> send_all(const Socket& socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a peer that has closed would raise SIGPIPE, which by default ends the
    // process.
    const ssize_t sent = ::send(socket.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The two seconds start anew at each wait, so they bound a stall and not the whole
        // transfer.
        if (!wait_for(socket.fd(), POLLOUT, Clock::now() + std::chrono::seconds(2))) {
          return fail("the peer takes nothing");
        }
        continue;
      }
      return fail(std::strerror(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

}  // namespace doskel::app
