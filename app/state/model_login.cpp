#include "app/state/model_login.hpp"

#include "app/state/app_state.hpp"
#include "base/error.hpp"
#include "core/llm/provider_keys.hpp"

namespace doskel::app {
namespace {

namespace llm = core::llm;
using llm::Provider;

std::unexpected<std::string> failure(std::string text) { return std::unexpected(std::move(text)); }

}  // namespace

std::optional<core::llm::Provider> settings_provider(const Config& config) {
  if (!config.provider) return std::nullopt;
  return llm::parse_provider(*config.provider);
}

std::optional<ModelLogin> server_model_login(const AppState& state, const Config& config) {
  auto login = state.model_login.get();
  if (!login) return std::nullopt;
  if (!config.provider) return login;
  if (!config.own_login) return login;
  const auto provider = settings_provider(config);
  if (!provider) return login;
  const bool usable = !llm::provider_requires_key(*provider) || llm::provider_api_key(*provider);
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
  return !settings_provider(config).has_value();
}

std::optional<std::string> model_session_id(bool is_opencode_go, const TaskSession* session) {
  if (!is_opencode_go) return std::nullopt;
  if (session) return session->session_name();
  return new_session_name();
}

Result<ModelEndpoint> resolve_model_login(const AppState& state, bool require_model,
                                          const TaskSession* session) {
  const AccountRole role = current_role(state);
  if (role == AccountRole::Guest) return failure("Your account has no access to the model.");

  // The settings stay locked until the answer is made.
  return state.config.with([&](const Config& config) -> Result<ModelEndpoint> {
    const llm::ProviderSettingsMap& table = config.providers;
    ModelEndpoint endpoint;
    if (const auto login = server_model_login(state, config)) {
      const auto provider = llm::parse_provider(login->provider);
      if (!provider) return failure("The model login " + login->name + " names an unknown provider.");
      if (!login->api_key.empty()) endpoint.api_key = login->api_key;
      if (!endpoint.api_key && llm::provider_requires_key(*provider))
        return failure("The model login " + login->name + " has no API key.");
      if (!login->model.empty())
        endpoint.model = login->model;
      else if (role == AccountRole::Administrator)
        endpoint.model = llm::resolve_provider_model(table, *provider).value_or("");
      if (require_model && endpoint.model.empty()) {
        if (role == AccountRole::Administrator) return failure("No model selected. Type /model to pick one.");
        return failure("The server sets no model for your account. Ask an administrator.");
      }
      endpoint.base_url =
          login->base_url.empty() ? llm::provider_base_url(table, *provider) : login->base_url;
      endpoint.context_window = login->context_window != 0 && !login->model.empty()
                                    ? login->context_window
                                    : llm::lookup_model_context_window(table, *provider, endpoint.model);
      endpoint.provider = *provider;
    } else {
      if (needs_email_confirmation(state, config))
        return failure(
            "Confirm your email address first: open the link we mailed you when you created your account.");
      const auto provider = settings_provider(config);
      if (!provider) return failure("No provider configured. Type /model-login to choose one.");
      endpoint.api_key = llm::provider_api_key(*provider);
      if (!endpoint.api_key && llm::provider_requires_key(*provider))
        return failure("Not logged in to " + llm::provider_label(table, *provider) + ". Type /model-login.");
      endpoint.model = llm::resolve_provider_model(table, *provider).value_or("");
      if (require_model && endpoint.model.empty())
        return failure("No model selected. Type /model to pick one.");
      endpoint.base_url = llm::provider_base_url(table, *provider);
      endpoint.context_window = llm::lookup_model_context_window(table, *provider, endpoint.model);
      endpoint.provider = *provider;
    }
    endpoint.effort = config.effort;
    endpoint.session_id = model_session_id(endpoint.provider.kind() == Provider::Kind::OpenCodeGo, session);
    return endpoint;
  });
}

}  // namespace doskel::app
