#include "app/state/privacy/model_privacy.hpp"

#include "app/state/app_state.hpp"
#include "core/llm/provider.hpp"

namespace doskel::app {

bool privacy_applies(const ModelPrivacy& privacy, const AppState& state,
                     const core::llm::ModelEndpoint& endpoint) {
  if (privacy.applies) return privacy.applies(state, endpoint);
  return endpoint_needs_privacy(state, endpoint.base_url);
}

Result<std::string> privacy_scrub(const ModelPrivacy& privacy, std::string_view text) {
  if (!privacy.scrub) return fail(std::string(kCannotMask));
  return privacy.scrub(text);
}

std::string privacy_reveal(const ModelPrivacy& privacy, std::string_view text) {
  return privacy.reveal ? privacy.reveal(text) : std::string(text);
}

std::string privacy_model_label(const core::llm::ModelEndpoint& endpoint) {
  return std::string(core::llm::provider_id(endpoint.provider)) + "/" + endpoint.model;
}

}  // namespace doskel::app
