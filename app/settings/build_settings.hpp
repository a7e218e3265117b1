// Values fixed when the program is built.
#pragma once

#include <string_view>

namespace doskel::app {

inline constexpr std::string_view kProductName = "Doskel";
inline constexpr std::string_view kVersion = "0.9.3";
// The account server used when the settings name none.
inline constexpr std::string_view kDefaultServerAddress = "https://api.doskel.app";

}  // namespace doskel::app
