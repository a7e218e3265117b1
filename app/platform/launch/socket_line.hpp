// Blocking loopback sockets with time limits, for the one-line hand-off
// between a second start and the running instance.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

namespace doskel::app {

// Owns one socket descriptor.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  int fd() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Connects to 127.0.0.1:`port`, giving up after `limit`.
Result<Socket> connect_loopback(std::uint16_t port, std::chrono::milliseconds limit);

// Bytes up to and including the first line feed, or to the end of the
// stream. Fails on a read error, when `limit` passes, or when more than
// `max_bytes` arrive without a line feed.
Result<std::string> read_line(const Socket& socket, std::chrono::milliseconds limit, std::size_t max_bytes);

Result<void> send_all(const Socket& socket, std::string_view bytes);

}  // namespace doskel::app
