// What each account role may not call (the `roles` of the command table). Applied to every call before the
// dispatcher looks at it: a refused command never runs, its arguments are not
// read and its token is not compared.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace doskel::app {

struct AppState;

// The library is on the account server and nobody is signed in: nothing is
// refused by role; the commands' own guards answer instead.
inline constexpr std::uint8_t kNoAccount = 255;

// 0 administrator (also every local library), 1 power-user, 2 verified-user,
// 3 user, 4 guest, or kNoAccount.
std::uint8_t effective_role(const AppState& state);

// The refusal of `name` for `role`, from its row of the command table.
std::optional<std::string_view> command_refusal(std::uint8_t role, std::string_view name);

}  // namespace doskel::app
