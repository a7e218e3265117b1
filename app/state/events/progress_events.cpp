#include "app/state/events/progress_events.hpp"

#include <nlohmann/json.hpp>

#include "app/state/events/events.hpp"

namespace doskel::app {

Result<void> emit_files_progress(const std::string& id, std::uint64_t done, std::uint64_t total) {
  return emit_event("files://progress", {{"id", id}, {"done", done}, {"total", total}});
}

Result<void> emit_update_progress(std::uint64_t done, std::optional<std::uint64_t> total) {
  return emit_event("update://progress",
                    {{"done", done}, {"total", total ? nlohmann::json(*total) : nlohmann::json(nullptr)}});
}

}  // namespace doskel::app
