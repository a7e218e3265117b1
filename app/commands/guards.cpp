#include "app/commands/guards.hpp"

#include "app/state/app_state.hpp"

namespace doskel::app {
namespace {

std::optional<std::string> unauthorized() { return std::string("unauthorized"); }

bool server_signed_out(const AppState& state) { return state.api && !state.api->is_signed_in(); }

}  // namespace

bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

std::optional<std::string> ipc_check_token(const AppState& state, std::string_view token) {
  if (same_token(token, state.session_token)) return std::nullopt;
  return unauthorized();
}

std::optional<std::string> vault_lock_word(const AppState& state) {
  if (state.vault && state.vault->is_locked()) return std::string("locked");
  return std::nullopt;
}

std::optional<std::string> ipc_guard_token_and_vault(const AppState& state, std::string_view token) {
  if (auto refused = ipc_check_token(state, token)) return refused;
  return vault_lock_word(state);
}

std::optional<std::string> guard_command(const AppState& state, std::string_view token) {
  if (auto refused = ipc_check_token(state, token)) return refused;
  if (server_signed_out(state)) return std::string("signed_out");
  return vault_lock_word(state);
}

std::optional<std::string> status_guard(const AppState& state, std::string_view token) {
  // The status can be read, and the library moved, while nobody is signed in.
  if (server_signed_out(state)) return ipc_check_token(state, token);
  return guard_command(state, token);
}

std::optional<std::string> run_guard(Guard guard, const AppState& state, const GuardInput& input) {
  switch (guard) {
    case Guard::Full:
      return guard_command(state, input.token);
    case Guard::TokenAndVault:
      return ipc_guard_token_and_vault(state, input.token);
    case Guard::Token:
      return ipc_check_token(state, input.token);
    case Guard::Status:
      return status_guard(state, input.token);
    case Guard::DebugWindow:
      return input.window == "debug" ? std::nullopt : unauthorized();
    case Guard::PromptsWindow:
      return input.window == "prompts" ? std::nullopt : unauthorized();
    case Guard::DesktopWidgetWindow:
      return input.window.starts_with("deskwidget-") ? std::nullopt : unauthorized();
    case Guard::DesktopWidget:
      if (!input.widget_key.empty() && state.desktop_widgets &&
          state.desktop_widgets->matches(input.window, input.widget_key))
        return std::nullopt;
      return unauthorized();
    case Guard::WidgetHello:
    case Guard::None:
      return std::nullopt;
  }
  return unauthorized();
}

}  // namespace doskel::app
