// The hosts a plug-in connector may reach: each `allowed_hosts` entry is
// normalised once when the manifest compiles, and every request's host is
// matched against the stored patterns. Pure functions; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace doskel::core::connectors::plugin {

// The entry trimmed and in lower case: "[::1]", a host name, or "*." and a
// host name of at least two labels; else the text naming what is wrong.
Result<std::string> normalize_host_pattern(std::string_view entry);

// Every entry normalised in order, duplicates kept; the first failing
// entry's text.
Result<std::vector<std::string>> normalize_host_patterns(std::span<const std::string> entries);

// "*.<rest>" matches any subdomain of <rest> at any depth but not <rest>
// itself; any other pattern only the identical host name.
bool host_matches_pattern(std::string_view host, std::string_view pattern);

}  // namespace doskel::core::connectors::plugin
