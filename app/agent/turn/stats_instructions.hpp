// The instructions that open the notes of a usage-report (`/stats`) request;
// the report's JSON follows them directly.
#pragma once

#include <string_view>

namespace doskel::app {

extern const std::string_view kStatsInstructions;

}  // namespace doskel::app
