// Program versions as release announcements and manifests write them:
// "v1.2.3", "1.2", "1.2.3-beta.2", "1.2.3+7".
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace doskel::core::account {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  auto operator<=>(const Version&) const = default;
};

// White space trimmed, every leading "v" or "V" removed, anything from the
// first "-" or "+" dropped; then one to three dot-separated runs of decimal
// digits that fit in 64 bits (missing ones count as 0). Anything else is no
// version.
std::optional<Version> parse_version(std::string_view text);

}  // namespace doskel::core::account
