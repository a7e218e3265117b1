/*
 * Looks up a provider's saved step limit and clamps it.
 */
#include "app/platform/settings/provider_steps.hpp"

#include <string>

namespace doskel::app {

std::uint64_t provider_max_steps(const core::llm::ProviderSettingsMap& providers,
                                 std::string_view provider_id) {
  const auto found = providers.find(std::string(provider_id));
  // Unknown providers and those without a limit get 30; a saved 0 becomes 1, and 5000 becomes
  // 1000.
  if (found == providers.end() || !found->second.max_steps) return 30;
  const std::uint64_t steps = *found->second.max_steps;
  if (steps == 0) return 1;
  if (steps > 1000) return 1000;
  return steps;
}

}  // namespace doskel::app
