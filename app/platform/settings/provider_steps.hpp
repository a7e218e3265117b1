// How many steps a turn may take with a provider.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/llm/provider.hpp"

namespace doskel::app {

// The step limit of a provider: its saved `max_steps` held to 1..1000, else 30.
std::uint64_t provider_max_steps(const core::llm::ProviderSettingsMap& providers,
                                 std::string_view provider_id);

}  // namespace doskel::app
