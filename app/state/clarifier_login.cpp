#include "app/state/clarifier_login.hpp"

#include <cstdlib>

#include "app/state/app_state.hpp"
#include "base/process/secret_environment.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

std::optional<std::string> load_clarifier_key() {
  const auto value = secret_variable("BRISEL_CLARIFIER_KEY");
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  const std::string_view key = trim_unicode_space(*value);
  if (key.empty()) return std::nullopt;
  return std::string(key);
}

std::shared_ptr<core::Clarifier> make_own_clarifier(const Config& config) {
  if (!config.clarifier) return nullptr;
  auto key = load_clarifier_key();
  if (!key) return nullptr;
  return std::make_shared<core::Clarifier>(config.clarifier->endpoint, std::move(*key),
                                           config.clarifier->model);
}

std::shared_ptr<core::Clarifier> clarifier_for_user(const AppState& state) {
  auto own = state.own_clarifier.get();
  auto server = state.server_clarifier.get();
  if (own && current_role(state) == AccountRole::Administrator) return own;
  return server;
}

}  // namespace doskel::app
