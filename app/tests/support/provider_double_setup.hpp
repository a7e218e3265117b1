// Points the app at a model provider double: its own home and no keychain,
// an Anthropic key in the environment, and settings whose Anthropic provider,
// the one chosen, answers at the double's address.
#pragma once

#include <filesystem>
#include <string>

#include "app/platform/settings/config.hpp"
#include "app/state/app_state.hpp"
#include "scoped_env.hpp"

namespace doskel::app::testing {

inline void use_provider_double(ScopedEnv& env, AppState& state, const std::filesystem::path& home,
                                const std::string& base_url) {
  env.set("BRISEL_HOME", home.string());
  env.set("BRISEL_NO_KEYCHAIN", "1");
  env.set("ANTHROPIC_API_KEY", "sk-ant-test");
  Config config;
  config.provider = "anthropic";
  config.providers["anthropic"].model = "claude-test";
  config.providers["anthropic"].base_url = base_url;
  state.config.set(config);
}

}  // namespace doskel::app::testing
