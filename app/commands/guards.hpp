// The checks a command runs after reading its arguments and before its body.
// Each answers nothing (the command may run) or the error text it answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/commands/command_table.hpp"

namespace doskel::app {

struct AppState;

// Equal length and equal bytes, compared in time independent of where they differ.
bool same_token(std::string_view given, std::string_view expected);

std::optional<std::string> ipc_check_token(const AppState& state, std::string_view token);
std::optional<std::string> vault_lock_word(const AppState& state);
std::optional<std::string> ipc_guard_token_and_vault(const AppState& state, std::string_view token);
std::optional<std::string> guard_command(const AppState& state, std::string_view token);
std::optional<std::string> status_guard(const AppState& state, std::string_view token);

// What one call offers its guard.
struct GuardInput {
  std::string_view token;
  std::string_view window;
  std::string_view widget_key;
};

std::optional<std::string> run_guard(Guard guard, const AppState& state, const GuardInput& input);

}  // namespace doskel::app
