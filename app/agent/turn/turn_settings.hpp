// The person's turn settings as a turn reads them, the default system
// prompt's two questions, and the progress line shown while a turn works.
// A setting that cannot be read counts as off, so a broken library never
// stops a turn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

// "prompt_mode" is "auto" once trimmed.
bool read_prompt_mode(store::Store& store);
// Exactly "1", untrimmed.
bool read_model_tools_review(store::Store& store);
bool read_prompt_parts_review(store::Store& store);

// Whether the default system prompt of `folder` is "scholar", or "openui".
bool default_prompt_is_scholar(const std::filesystem::path& folder);
bool default_prompt_is_openui(const std::filesystem::path& folder);
// The same for the person's own system-prompt folder.
bool default_prompt_is_scholar();
bool default_prompt_is_openui();

}  // namespace doskel::app
