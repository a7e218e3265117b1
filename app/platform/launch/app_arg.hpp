// The app named on the command line with "--app <id>" or "--app=<id>".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace doskel::app {

// An optional "+" or "-", then one or more ASCII digits, nothing else, and
// within the signed 64-bit range.
std::optional<std::int64_t> parse_app_id(std::string_view text);

// The first "--app" / "--app=..." argument decides; a bad value gives none
// and no later argument is looked at.
std::optional<std::int64_t> parse_app_arg(std::span<const std::string> args);
std::optional<std::int64_t> parse_app_arg();  // this process's arguments

}  // namespace doskel::app
