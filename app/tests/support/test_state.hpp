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

// The client that connecting to the server at `base` gives when the server
// says only `health` of itself, made without asking it: the HTTP doubles
// here answer no health request, and nothing listens on the default.
inline std::shared_ptr<ApiClient> client_of(std::string base = "http://127.0.0.1:9",
                                            std::string token = "sess", const store::Health& health = {}) {
  return std::make_shared<ApiClient>(std::move(base), std::move(token), health,
                                     core::account::ApiAgentOptions{});
}

// A client that holds a session or none, of a server that offers neither
// ratings nor chat.
inline std::shared_ptr<ApiClient> client_signed_in(bool signed_in, store::Health health = {}) {
  health.ratings = false;
  health.chat = false;
  return client_of("http://127.0.0.1:9", signed_in ? "sess" : "", health);
}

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
  state.api = client_signed_in(role.has_value());
  if (role)
    state.account.set(AuthUser{"u1", "a@example.org", "A", *role});
  else
    state.account.set(std::nullopt);
}

}  // namespace doskel::app::testing
