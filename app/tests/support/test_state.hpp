// Test versions of the parts of the shared state that other subsystems
// provide: an account-server client that is signed in or not, a locked or
// open vault, registered desktop widgets.
#pragma once

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "app/state/app_state.hpp"

namespace doskel::app::testing {

class TestApiClient final : public AccountServerClient {
 public:
  explicit TestApiClient(bool signed_in) : signed_in(signed_in) {}
  bool is_signed_in() const override { return signed_in.load(); }
  ServerHealth health() const override { return server_health; }
  std::atomic<bool> signed_in;
  ServerHealth server_health;
};

// A vault in password mode with no key, or in keychain mode.
inline void set_vault_locked(AppState& state, bool locked) {
  vault_set_key(state.vault, std::nullopt);
  vault_set_password_mode(state.vault, locked);
}

class TestDesktopWidgets final : public DesktopWidgetKeys {
 public:
  bool matches(std::string_view window, std::string_view key) const override {
    return widgets.contains({std::string(window), std::string(key)});
  }
  std::set<std::pair<std::string, std::string>> widgets;  // (window label, key)
};

// A server library with this account signed in (none: nobody).
inline void sign_in(AppState& state, std::optional<AccountRole> role) {
  state.api = std::make_shared<TestApiClient>(role.has_value());
  if (role)
    state.account.set(AuthUser{"u1", "a@example.org", "A", *role});
  else
    state.account.set(std::nullopt);
}

}  // namespace doskel::app::testing
