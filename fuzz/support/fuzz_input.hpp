// What the fuzz targets share: reading the input as text, cutting it into
// the pieces a network read would deliver, and checking a property beyond
// "no crash" in a way both libFuzzer and the replay build notice.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace doskel::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input's first byte chooses how the rest is cut: into pieces of one to
// 64 bytes whose lengths follow from that byte, so the fuzzer can reach any
// split of a stream, a character or a line end between two reads.
inline std::vector<std::string_view> stream_pieces(std::string_view input) {
  std::vector<std::string_view> pieces;
  if (input.empty()) return pieces;
  std::uint32_t state = static_cast<unsigned char>(input.front()) + 1;
  input.remove_prefix(1);
  while (!input.empty()) {
    state = state * 1103515245u + 12345u;
    const std::size_t length = std::min<std::size_t>(input.size(), 1 + (state >> 16) % 64);
    pieces.push_back(input.substr(0, length));
    input.remove_prefix(length);
  }
  return pieces;
}

// Splits the input at the first byte equal to `separator` (the second part is
// empty when there is none).
inline std::pair<std::string_view, std::string_view> split_at(std::string_view input, char separator) {
  const std::size_t at = input.find(separator);
  if (at == std::string_view::npos) return {input, {}};
  return {input.substr(0, at), input.substr(at + 1)};
}

[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, what);
  std::abort();
}

}  // namespace doskel::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::doskel::fuzz::property_failed(#condition, __FILE__, __LINE__))
