#include "app/platform/launch/app_arg.hpp"

#include <limits>

#include "app/platform/launch/program_args.hpp"

namespace doskel::app {

std::optional<std::int64_t> parse_app_id(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::uint64_t limit =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  if (!negative) return static_cast<std::int64_t>(value);
  if (value == limit) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> parse_app_arg(std::span<const std::string> args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--app") {
      if (i + 1 >= args.size()) return std::nullopt;
      return parse_app_id(args[i + 1]);
    }
    if (arg.starts_with("--app=")) return parse_app_id(std::string_view(arg).substr(6));
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_app_arg() { return parse_app_arg(program_args()); }

}  // namespace doskel::app
