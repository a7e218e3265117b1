// Which model service a request talks to: the account server's hosted-model
// login or the person's own provider, decided from the account role and the
// settings, with the text the person sees when neither can be used.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/platform/settings/config.hpp"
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

// The provider the settings file names, if it names one this program knows.
std::optional<core::llm::Provider> settings_provider(const Config& config);
bool needs_email_confirmation(const AppState& state, const Config& config);

std::optional<std::string> model_session_id(bool is_opencode_go, const TaskSession* session);

Result<ModelEndpoint> resolve_model_login(const AppState& state, bool require_model,
                                          const TaskSession* session);

}  // namespace doskel::app
