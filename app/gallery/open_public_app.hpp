// Opening someone else's public gallery app: fetched from the gallery's
// server, copied into the library (or the copy made before found by its
// page) with where it came from, and shown on the task's screen. With the
// library on a server whose session ended nothing can be written there:
// the app is only shown, and the task remembers its origin.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "store/store/records/account.hpp"

namespace doskel::app {

struct AppState;

struct PublicAppOpening {
  std::uint64_t task = 0;
  std::string owner;  // the owner's account id
  std::int64_t id = 0;
  std::string prompt;                // the listed request chain; empty when kept private
  std::optional<std::string> by;     // the owner's display name
  std::optional<std::string> thumb;  // the picture the gallery showed
  std::optional<std::uint64_t> window;
};

// {title, prompt (the first request), path (always empty)}.
Result<store::ojson> open_public_app(AppState& state, const PublicAppOpening& opening);

}  // namespace doskel::app
