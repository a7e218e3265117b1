#include "app/state/own_login.hpp"

#include "app/platform/secrets/secret_store.hpp"
#include "app/state/app_state.hpp"
#include "app/state/model_login.hpp"
#include "base/text/case.hpp"
#include "core/llm/provider_keys.hpp"

namespace doskel::app {
namespace {

namespace llm = core::llm;
using llm::Provider;

}  // namespace

Result<void> require_model_access(const AppState& state) {
  if (current_role(state) == AccountRole::Guest) return fail("Your account has no access to the model.");
  return {};
}

std::optional<Provider> current_provider_in(const AppState& state, const Config& config) {
  if (const auto login = server_model_login(state, config)) return llm::parse_provider(login->provider);
  return settings_provider(config);
}

std::optional<Provider> current_provider(const AppState& state) {
  return state.config.with([&](const Config& config) { return current_provider_in(state, config); });
}

ProviderSettings& provider_settings_entry(Config& config, const Provider& provider) {
  return config.providers[std::string(provider.id())];
}

Result<void> delete_provider_key(const Provider& provider) {
  return delete_keychain_secret(llm::provider_keychain_entry(provider));
}

std::string new_custom_provider_id(std::string_view name, const llm::ProviderSettingsMap& providers) {
  // Lower-cased first as Unicode text: a few letters outside ASCII become
  // ASCII ones (the Kelvin sign a "k").
  std::string slug;
  bool dash = false;
  for (const char c : unicode_lower_lossy(name)) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!keep) {
      dash = !slug.empty();
      continue;
    }
    if (dash) slug += '-';
    dash = false;
    slug += c;
  }
  if (slug.empty()) slug = "provider";
  std::string id = "custom:" + slug;
  for (int n = 2; providers.contains(id); ++n) id = "custom:" + slug + "-" + std::to_string(n);
  return id;
}

}  // namespace doskel::app
