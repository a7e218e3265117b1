// The checks a command runs after reading its arguments and before its body.
// Each succeeds (the command may run) or fails with the text the command
// answers, of kind `Refused`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/dispatch/command_table.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct AppState;

// Equal length and equal bytes, compared in time independent of where they differ.
bool same_token(std::string_view given, std::string_view expected);

Result<void> ipc_check_token(const AppState& state, std::string_view token);
Result<void> vault_lock_word(const AppState& state);
Result<void> ipc_guard_token_and_vault(const AppState& state, std::string_view token);
Result<void> guard_command(const AppState& state, std::string_view token);
Result<void> status_guard(const AppState& state, std::string_view token);

// What one call offers its guard.
struct GuardInput {
  std::string_view token;
  std::string_view window;
  std::string_view widget_key;
};

Result<void> run_guard(Guard guard, const AppState& state, const GuardInput& input);

}  // namespace doskel::app
