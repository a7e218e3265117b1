#include "app/state/events/speech_events.hpp"

#include <nlohmann/json.hpp>

#include "app/state/events/events.hpp"

namespace doskel::app {

Result<void> emit_speech_progress_event(std::string_view id, std::uint64_t done, std::uint64_t total) {
  return emit_event("speech://progress", {{"id", id}, {"done", done}, {"total", total}});
}

Result<void> emit_speech_offer(std::string_view name, std::uint64_t done, std::uint64_t total) {
  return emit_event("speech://offer", {{"name", name}, {"done", done}, {"total", total}});
}

Result<void> emit_speech_offer_error(std::string_view name, std::string_view error) {
  return emit_event("speech://offer", {{"name", name}, {"error", error}});
}

Result<void> emit_speech_finished(std::string_view id) {
  return emit_event("speech://finished", {{"id", id}});
}

}  // namespace doskel::app
