#include "app/dispatch/role_filter.hpp"

#include "app/dispatch/command_table.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {

std::uint8_t effective_role(const AppState& state) {
  if (!state.api) return 0;
  return state.account.with([](const std::optional<AuthUser>& user) {
    return user ? static_cast<std::uint8_t>(user->role) : kNoAccount;
  });
}

std::optional<std::string_view> command_refusal(std::uint8_t role, std::string_view name) {
  const CommandSpec* spec = find_command(name);
  if (!spec) return std::nullopt;
  switch (spec->roles) {
    case Roles::Everyone:
      return std::nullopt;
    case Roles::GuestNoModel:
    case Roles::GuestNoLogin:
      if (role == 4) return "Your account has no access to the model.";
      return std::nullopt;
    case Roles::GuestNoApps:
      if (role == 4) return "Your account cannot change apps.";
      return std::nullopt;
    case Roles::ToolsMenu:
      if (role >= 2) return "Your account cannot use the Tools menu.";
      return std::nullopt;
    case Roles::AdminModel:
      if (role != 0) return "Only an administrator can change the model.";
      return std::nullopt;
    case Roles::AdminOnly:
      if (role != 0) return "Only an administrator can do that.";
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace doskel::app
