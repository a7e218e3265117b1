// The helpers of the commands that choose the person's own model login and
// the model: who may, which provider is in force, its settings entry, its
// key, and the ids of new custom providers. Any thread; the settings lock is
// taken where a helper says so.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/platform/settings/config.hpp"
#include "base/error.hpp"
#include "core/llm/provider.hpp"

namespace doskel::app {

struct AppState;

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
