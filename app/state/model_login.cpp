#include "state/model_login.hpp"

#include "state/app_state.hpp"

namespace doskel::app {
namespace {

// Default settings and no provider knowledge: what a state without a
// settings source sees.
class DefaultSettingsView final : public ModelSettingsView {
 public:
  const ModelSettings& settings() const override { return settings_; }
  std::optional<ProviderRef> parse_provider(std::string_view) const override { return std::nullopt; }
  std::string provider_base_url(const ProviderRef&) const override { return {}; }
  std::string provider_label(const ProviderRef& provider) const override { return provider.id; }
  std::optional<std::string> resolve_provider_model(const ProviderRef&) const override {
    return std::nullopt;
  }
  std::uint64_t lookup_model_context_window(const ProviderRef&, std::string_view) const override { return 0; }
  std::optional<std::string> provider_api_key(const ProviderRef&) const override { return std::nullopt; }

 private:
  ModelSettings settings_;
};

std::unique_ptr<const ModelSettingsView> lock_settings(const AppState& state) {
  if (state.model_settings) return state.model_settings->lock();
  return std::make_unique<DefaultSettingsView>();
}

std::optional<ProviderRef> settings_provider(const ModelSettingsView& view) {
  const auto& id = view.settings().provider;
  if (!id) return std::nullopt;
  return view.parse_provider(*id);
}

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::optional<ModelLogin> server_model_login(const AppState& state, const ModelSettingsView& view) {
  auto login = state.model_login.get();
  if (!login) return std::nullopt;
  const ModelSettings& settings = view.settings();
  if (!settings.provider) return login;
  const auto provider = view.parse_provider(*settings.provider);
  const bool usable = provider && (!provider->needs_key || view.provider_api_key(*provider).has_value());
  if (!settings.own_login || !provider) return login;
  switch (current_role(state)) {
    case AccountRole::Administrator:
      return usable ? std::nullopt : login;
    case AccountRole::Guest:
      return login;
    default:
      return settings.own_login_any_role && usable ? std::nullopt : login;
  }
}

bool needs_email_confirmation(const AppState& state, const ModelSettingsView& view) {
  if (!state.email_unconfirmed.load()) return false;
  if (state.model_login.with([](const std::optional<ModelLogin>& login) { return login.has_value(); }))
    return false;
  if (current_role(state) != AccountRole::Administrator) return true;
  return !settings_provider(view).has_value();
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
  const auto view = lock_settings(state);  // held until the answer is made
  ModelEndpoint endpoint;

  if (const auto login = server_model_login(state, *view)) {
    const auto provider = view->parse_provider(login->provider);
    if (!provider) return failure("The model login " + login->name + " names an unknown provider.");
    if (!login->api_key.empty()) endpoint.api_key = login->api_key;
    if (!endpoint.api_key && provider->needs_key)
      return failure("The model login " + login->name + " has no API key.");
    if (!login->model.empty())
      endpoint.model = login->model;
    else if (role == AccountRole::Administrator)
      endpoint.model = view->resolve_provider_model(*provider).value_or("");
    if (require_model && endpoint.model.empty()) {
      if (role == AccountRole::Administrator) return failure("No model selected. Type /model to pick one.");
      return failure("The server sets no model for your account. Ask an administrator.");
    }
    endpoint.base_url = login->base_url.empty() ? view->provider_base_url(*provider) : login->base_url;
    endpoint.context_window = login->context_window != 0 && !login->model.empty()
                                  ? login->context_window
                                  : view->lookup_model_context_window(*provider, endpoint.model);
    endpoint.provider = *provider;
  } else {
    if (needs_email_confirmation(state, *view))
      return failure(
          "Confirm your email address first: open the link we mailed you when you created your account.");
    const auto provider = settings_provider(*view);
    if (!provider) return failure("No provider configured. Type /model-login to choose one.");
    endpoint.api_key = view->provider_api_key(*provider);
    if (!endpoint.api_key && provider->needs_key)
      return failure("Not logged in to " + view->provider_label(*provider) + ". Type /model-login.");
    endpoint.model = view->resolve_provider_model(*provider).value_or("");
    if (require_model && endpoint.model.empty())
      return failure("No model selected. Type /model to pick one.");
    endpoint.base_url = view->provider_base_url(*provider);
    endpoint.context_window = view->lookup_model_context_window(*provider, endpoint.model);
    endpoint.provider = *provider;
  }

  endpoint.effort = view->settings().effort;
  endpoint.session_id = model_session_id(endpoint.provider.is_opencode_go, session);
  return endpoint;
}

}  // namespace doskel::app
