#include "core/account/version.hpp"

#include <array>
#include <charconv>

#include "base/text/utf8.hpp"

namespace doskel::core::account {

std::optional<Version> parse_version(std::string_view text) {
  text = trim_unicode_space(text);
  while (!text.empty() && (text.front() == 'v' || text.front() == 'V')) text.remove_prefix(1);
  text = text.substr(0, text.find_first_of("-+"));
  if (text.empty()) return std::nullopt;
  std::array<std::uint64_t, 3> parts{0, 0, 0};
  std::size_t count = 0;
  while (true) {
    if (count == parts.size()) return std::nullopt;
    const std::size_t dot = text.find('.');
    const std::string_view piece = text.substr(0, dot);
    if (piece.empty()) return std::nullopt;
    for (char c : piece)
      if (c < '0' || c > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), parts[count]);
    if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    ++count;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

}  // namespace doskel::core::account
