// The spaces of apps' shared data: which space the app on a task's screen
// belongs to and what its page declares, and asking the account server to
// keep a space of the account's own before its data is shared without
// publishing.
//
// Blocking (the library, the account server): the commands' bodies run on
// the blocking pool.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app::publishing {

// POST /v1/gun/spaces {"uid"}; the uid goes as given.
Result<void> gun_keep(AppState& state, std::string_view uid);

// {"uid", "title", "shared", "space"} of the app on the task's screen: its
// shared-data uid (made now when it has none), its title, its declaration
// (null when it declares none) and its "gun-space:" note (or null). No
// request; any library.
Result<nlohmann::ordered_json> gun_current_app(AppState& state, std::uint64_t task);

}  // namespace doskel::app::publishing
