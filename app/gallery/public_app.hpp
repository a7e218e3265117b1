// Making the app on a task's screen public in the gallery of the account
// server that keeps the library, or private again: its state for the share
// button, the description the make-public card starts from, and the switch
// itself with the picture, the description and whether its requests show.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {

struct AppState;

// True or false for the library app on screen; null when there is none.
Result<store::ojson> current_app_public(AppState& state, std::uint64_t task);

// The app's description, else its first request, trimmed.
Result<store::ojson> current_app_description(AppState& state, std::uint64_t task);

struct PublicChoice {
  bool make_public = false;
  std::optional<std::string> thumb;
  bool prompts = false;
  std::optional<std::string> description;  // null keeps the one there is, "" clears it
};

// Answers the new state. Making public stores the requests' flag, the
// description and the picture before the public flag, so a failure on the
// way leaves the app private rather than public with choices half kept.
// Making private leaves those three as they are.
Result<store::ojson> set_current_app_public(AppState& state, std::uint64_t task, const PublicChoice& choice);

}  // namespace doskel::app
