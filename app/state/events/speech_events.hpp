// The events of the listening-model and voice downloads, sent to every
// window; frontend/src/lib/events.ts declares the same payloads.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.hpp"

namespace doskel::app {

// "speech://progress" {id, done, total}; total 0 when not known.
Result<void> emit_speech_progress_event(std::string_view id, std::uint64_t done, std::uint64_t total);
// "speech://offer" {name, done, total}, beside the progress of the offer's download.
Result<void> emit_speech_offer(std::string_view name, std::uint64_t done, std::uint64_t total);
// "speech://offer" {name, error} when the offer's download fails.
Result<void> emit_speech_offer_error(std::string_view name, std::string_view error);
// "speech://finished" {id}, once when a download ends, whatever its outcome.
Result<void> emit_speech_finished(std::string_view id);

}  // namespace doskel::app
