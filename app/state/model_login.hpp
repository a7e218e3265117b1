// Which model service a request talks to: the account server's hosted-model
// login or the person's own provider, decided from the account role and the
// settings, with the text the person sees when neither can be used.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "settings/config.hpp"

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

// A known model provider, by its id.
struct ProviderRef {
  std::string id;
  bool needs_key = true;  // the five remote providers need an API key
  bool is_opencode_go = false;
};

using ProviderTable = std::map<std::string, ProviderSettings>;

// What the model providers know, given the settings' `providers` table.
class ModelProviders {
 public:
  virtual ~ModelProviders() = default;
  virtual std::optional<ProviderRef> parse_provider(std::string_view id) const = 0;
  virtual std::string provider_base_url(const ProviderTable& table, const ProviderRef& provider) const = 0;
  virtual std::string provider_label(const ProviderTable& table, const ProviderRef& provider) const = 0;
  virtual std::optional<std::string> resolve_provider_model(const ProviderTable& table,
                                                            const ProviderRef& provider) const = 0;
  virtual std::uint64_t lookup_model_context_window(const ProviderTable& table, const ProviderRef& provider,
                                                    std::string_view model) const = 0;
  // The person's own key: its environment variable, else the keychain.
  virtual std::optional<std::string> provider_api_key(const ProviderRef& provider) const = 0;
};

// Everything one model call needs but the HTTP client.
struct ModelEndpoint {
  ProviderRef provider;
  std::string base_url;
  std::string model;
  std::string effort;
  std::optional<std::string> api_key;
  std::optional<std::string> session_id;
  std::uint64_t context_window = 0;
};

// Both read the settings the caller holds locked.
std::optional<ModelLogin> server_model_login(const AppState& state, const Config& config);
bool needs_email_confirmation(const AppState& state, const Config& config);

std::optional<std::string> model_session_id(bool is_opencode_go, const TaskSession* session);

std::expected<ModelEndpoint, std::string> resolve_model_login(const AppState& state, bool require_model,
                                                              const TaskSession* session);

}  // namespace doskel::app
