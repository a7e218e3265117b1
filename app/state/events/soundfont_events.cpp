#include "app/state/events/soundfont_events.hpp"

#include <nlohmann/json.hpp>

#include "app/state/events/events.hpp"

namespace doskel::app {

Result<void> emit_soundfont_progress(std::string_view id, std::uint64_t done,
                                     std::optional<std::uint64_t> total) {
  return emit_event(
      "soundfont://progress",
      {{"id", id}, {"done", done}, {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}});
}

}  // namespace doskel::app
