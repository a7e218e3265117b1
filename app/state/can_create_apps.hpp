// Whether the account may add apps to the library.
#pragma once

#include "base/error.hpp"

namespace doskel::app {

struct AppState;

// A guest account (also nobody signed in to the account server) is refused
// with the text the person is shown.
Result<void> check_can_create_apps(const AppState& state);

}  // namespace doskel::app
