#include "state/app_state.hpp"

#include <array>
#include <cstdio>
#include <sys/random.h>

namespace doskel::app {

std::string make_session_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got > 0) filled += static_cast<std::size_t>(got);
  }
  std::string hex;
  hex.reserve(32);
  static constexpr char digits[] = "0123456789abcdef";
  for (unsigned char b : bytes) {
    hex.push_back(digits[b >> 4]);
    hex.push_back(digits[b & 15]);
  }
  return hex;
}

}  // namespace doskel::app
