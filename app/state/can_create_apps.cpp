#include "app/state/can_create_apps.hpp"

#include "app/state/app_state.hpp"

namespace doskel::app {

Result<void> check_can_create_apps(const AppState& state) {
  if (current_role(state) == AccountRole::Guest)
    return fail("Your account cannot create new apps. Open one from /discover to use or change it.");
  return {};
}

}  // namespace doskel::app
