// Moving the library between this computer and an account server: the new
// place is checked and written to the settings; the caller then restarts
// the program, which opens the library where the settings now say.
#pragma once

#include <string>
#include <string_view>

#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app {

// Checks `mode` ("local" or "web") and `url`, connects to a server once
// (blocking), and writes the new place with `save_config`. Both login
// choices are turned off when the place changes. Every failure before the
// write leaves the settings as they were.
Result<void> switch_library_place(AppState& state, std::string_view mode, std::string_view url);

// "http://" is only accepted for this computer, by the client's own rule.
using core::account::is_loopback_host;

}  // namespace doskel::app
