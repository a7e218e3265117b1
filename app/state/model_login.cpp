#include "state/model_login.hpp"

#include "state/app_state.hpp"

namespace doskel::app {
namespace {

// Before the model providers are plugged in, no provider is known.
class NoProviders final : public ModelProviders {
 public:
  std::optional<ProviderRef> parse_provider(std::string_view) const override { return std::nullopt; }
  std::string provider_base_url(const ProviderTable&, const ProviderRef&) const override { return {}; }
  std::string provider_label(const ProviderTable&, const ProviderRef& provider) const override {
    return provider.id;
  }
  std::optional<std::string> resolve_provider_model(const ProviderTable&, const ProviderRef&) const override {
    return std::nullopt;
  }
  std::uint64_t lookup_model_context_window(const ProviderTable&, const ProviderRef&,
                                            std::string_view) const override {
    return 0;
  }
  std::optional<std::string> provider_api_key(const ProviderRef&) const override { return std::nullopt; }
};

const ModelProviders& providers_of(const AppState& state) {
  static const NoProviders none{};
  if (state.model_providers) return *state.model_providers;
  return none;
}

std::optional<ProviderRef> settings_provider(const ModelProviders& providers, const Config& config) {
  if (!config.provider) return std::nullopt;
  return providers.parse_provider(*config.provider);
}

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::optional<ModelLogin> server_model_login(const AppState& state, const Config& config) {
  auto login = state.model_login.get();
  if (!login) return std::nullopt;
  if (!config.provider) return login;
  const ModelProviders& providers = providers_of(state);
  const auto provider = providers.parse_provider(*config.provider);
  const bool usable = provider && (!provider->needs_key || providers.provider_api_key(*provider).has_value());
  if (!config.own_login || !provider) return login;
  switch (current_role(state)) {
    case AccountRole::Administrator:
      return usable ? std::nullopt : login;
    case AccountRole::Guest:
      return login;
    default:
      return config.own_login_any_role && usable ? std::nullopt : login;
  }
}

bool needs_email_confirmation(const AppState& state, const Config& config) {
  if (!state.email_unconfirmed.load()) return false;
  if (state.model_login.with([](const std::optional<ModelLogin>& login) { return login.has_value(); }))
    return false;
  if (current_role(state) != AccountRole::Administrator) return true;
  return !settings_provider(providers_of(state), config).has_value();
}

std::optional<std::string> model_session_id(bool is_opencode_go, const TaskSession* session) {
  if (!is_opencode_go) return std::nullopt;
  if (session) return session->session_name();
  return new_session_name();
}

std::expected<ModelEndpoint, std::string> resolve_model_login(const AppState& state, bool require_model,
                                                              const TaskSession* session) {
  const AccountRole role = current_role(state);
  if (role == AccountRole::Guest) return failure("Your account has no access to the model.");
  const ModelProviders& providers = providers_of(state);

  // The settings stay locked until the answer is made.
  return state.config.with([&](const Config& config) -> std::expected<ModelEndpoint, std::string> {
    const ProviderTable& table = config.providers;
    ModelEndpoint endpoint;
    if (const auto login = server_model_login(state, config)) {
      const auto provider = providers.parse_provider(login->provider);
      if (!provider) return failure("The model login " + login->name + " names an unknown provider.");
      if (!login->api_key.empty()) endpoint.api_key = login->api_key;
      if (!endpoint.api_key && provider->needs_key)
        return failure("The model login " + login->name + " has no API key.");
      if (!login->model.empty())
        endpoint.model = login->model;
      else if (role == AccountRole::Administrator)
        endpoint.model = providers.resolve_provider_model(table, *provider).value_or("");
      if (require_model && endpoint.model.empty()) {
        if (role == AccountRole::Administrator) return failure("No model selected. Type /model to pick one.");
        return failure("The server sets no model for your account. Ask an administrator.");
      }
      endpoint.base_url =
          login->base_url.empty() ? providers.provider_base_url(table, *provider) : login->base_url;
      endpoint.context_window = login->context_window != 0 && !login->model.empty()
                                    ? login->context_window
                                    : providers.lookup_model_context_window(table, *provider, endpoint.model);
      endpoint.provider = *provider;
    } else {
      if (needs_email_confirmation(state, config))
        return failure(
            "Confirm your email address first: open the link we mailed you when you created your account.");
      const auto provider = settings_provider(providers, config);
      if (!provider) return failure("No provider configured. Type /model-login to choose one.");
      endpoint.api_key = providers.provider_api_key(*provider);
      if (!endpoint.api_key && provider->needs_key)
        return failure("Not logged in to " + providers.provider_label(table, *provider) +
                       ". Type /model-login.");
      endpoint.model = providers.resolve_provider_model(table, *provider).value_or("");
      if (require_model && endpoint.model.empty())
        return failure("No model selected. Type /model to pick one.");
      endpoint.base_url = providers.provider_base_url(table, *provider);
      endpoint.context_window = providers.lookup_model_context_window(table, *provider, endpoint.model);
      endpoint.provider = *provider;
    }
    endpoint.effort = config.effort;
    endpoint.session_id = model_session_id(endpoint.provider.is_opencode_go, session);
    return endpoint;
  });
}

}  // namespace doskel::app
