// Which model service a request talks to: the account server's hosted-model
// login or the person's own provider, decided from the account role and the
// settings, with the text the person sees when neither can be used.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/settings/config.hpp"
#include "base/error.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::app {

struct AppState;
class TaskSession;

// The hosted-model login that the account server hands out.
struct ModelLogin {
  std::string name;
  std::string provider;  // a provider id
  std::string base_url;
  std::string api_key;
  std::string model;
  std::uint64_t context_window = 0;
};

using core::llm::ModelEndpoint;

// Both read the settings the caller holds locked.
std::optional<ModelLogin> server_model_login(const AppState& state, const Config& config);
bool needs_email_confirmation(const AppState& state, const Config& config);

std::optional<std::string> model_session_id(bool is_opencode_go, const TaskSession* session);

Result<ModelEndpoint> resolve_model_login(const AppState& state, bool require_model,
                                          const TaskSession* session);

// Helpers of the commands that choose the own login and the model.

// "Your account has no access to the model." for a guest.
Result<void> require_model_access(const AppState& state);

// The provider in force: the one the server's login names while that login
// applies, else the settings' own; none when neither names a known one. The
// first reads the settings the caller holds locked; the second locks them.
std::optional<core::llm::Provider> current_provider_in(const AppState& state, const Config& config);
std::optional<core::llm::Provider> current_provider(const AppState& state);

// The provider's entry of the settings' `providers` table, made empty when
// missing.
ProviderSettings& provider_settings_entry(Config& config, const core::llm::Provider& provider);

// Removes the provider's key from the keychain (nothing to do with the
// keychain off; a missing entry counts as removed); a failure answers the
// keychain's text.
Result<void> delete_provider_key(const core::llm::Provider& provider);

// "custom:" and the name made into a slug (ASCII letters and digits, one
// dash between runs, "provider" when nothing is left), with "-2", "-3", ...
// added while the table already holds that id.
std::string new_custom_provider_id(std::string_view name, const core::llm::ProviderSettingsMap& providers);

}  // namespace doskel::app
