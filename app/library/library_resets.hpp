// What the rest of the running program is told once the library's contents
// changed under it (a replace or a merge): the person's session approvals
// are forgotten, the connectors' cached settings are read again, and the
// vault key is set up for the library now in place. Each is a hook of its
// own so a test can see that all three ran, and in this order.
#pragma once

#include <functional>

namespace doskel::app {

struct AppState;

struct LibraryResets {
  std::function<void()> clear_grants;
  std::function<void()> clear_connector_cache;
  std::function<void()> init_vault_key;
};

// The three resets of the running program's state.
LibraryResets state_library_resets(AppState& state);

// Runs the resets that are set, in their order.
void run_library_resets(const LibraryResets& resets);

}  // namespace doskel::app
