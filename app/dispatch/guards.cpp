/*
 * Decides whether a command may run, from the token, window label or widget key of the call and
 * the current AppState. run_guard picks the check; the token checks build on one another and stop
 * at the first refusal. A caller with a wrong token gets "unauthorized" and learns nothing about
 * the sign-in or the vault.
 */
#include "app/dispatch/guards.hpp"

#include "base/try.hpp"

#include "app/state/app_state.hpp"

namespace doskel::app {
namespace {

Result<void> unauthorized() { return fail(Error::refused("unauthorized")); }

// Without an account-server client this is false, so a local library never answers "signed_out".
bool server_signed_out(const AppState& state) { return state.api && !state.api->is_signed_in(); }

}  // namespace

bool same_token(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  unsigned char diff = 0;
  // Collects differing bits instead of returning early: 'a' against 'b' adds 0x61 ^ 0x62 = 0x03,
  // and later equal bytes cannot clear it.
  for (std::size_t i = 0; i < given.size(); ++i) diff |= static_cast<unsigned char>(given[i] ^ expected[i]);
  return diff == 0;
}

Result<void> ipc_check_token(const AppState& state, std::string_view token) {
  if (same_token(token, state.session_token)) return {};
  return unauthorized();
}

Result<void> vault_lock_word(const AppState& state) {
  // Keychain mode without a key is never locked: sealing answers its problem.
  if (!vault_has_key(state.vault) && vault_is_password_mode(state.vault, state.store.get()))
    return fail(Error::refused("locked"));
  return {};
}

Result<void> ipc_guard_token_and_vault(const AppState& state, std::string_view token) {
  TRY_VOID(ipc_check_token(state, token));
  return vault_lock_word(state);
}

Result<void> guard_command(const AppState& state, std::string_view token) {
  TRY_VOID(ipc_check_token(state, token));
  // Sign-in is checked before the vault, so a caller who is signed out and locked hears
  // "signed_out" first.
  if (server_signed_out(state)) return fail(Error::refused("signed_out"));
  return vault_lock_word(state);
}

Result<void> status_guard(const AppState& state, std::string_view token) {
  // The status can be read, and the library moved, while nobody is signed in.
  if (server_signed_out(state)) return ipc_check_token(state, token);
  // Somebody is signed in or there is no server client, so the vault must be open as well.
  return guard_command(state, token);
}

Result<void> run_guard(Guard guard, const AppState& state, const GuardInput& input) {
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
      return input.window == "debug" ? Result<void>() : unauthorized();
    case Guard::PromptsWindow:
      return input.window == "prompts" ? Result<void>() : unauthorized();
    case Guard::DesktopWidgetWindow:
      return input.window.starts_with("deskwidget-") ? Result<void>() : unauthorized();
    case Guard::DesktopWidget:
      // An empty key or a missing widget registry is refused before matches is called.
      if (!input.widget_key.empty() && state.desktop_widgets &&
          state.desktop_widgets->matches(input.window, input.widget_key))
        return {};
      return unauthorized();
    case Guard::WidgetHello:
    case Guard::None:
      return {};
  }
  // Reached only by a value outside the enumerators, which is refused.
  return unauthorized();
}

}  // namespace doskel::app
