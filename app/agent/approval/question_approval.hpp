// The card a page's question to the model waits for when the page shows
// revealed personal values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app {

// A page that shows revealed values can read them off its own screen and
// send them in any disguise (reversed, spelled out) that no scrubber finds:
// when such a page of `task` asks a model on another computer, the person
// reads exactly what would leave this computer, and only their answer sends
// it, whether privacy still applies or not. Succeeds at once otherwise.
Result<void> approve_question_from_page(AppState& state, std::uint64_t task, std::string_view model_address,
                                        const std::optional<std::string>& system, std::string_view prompt);

}  // namespace doskel::app
