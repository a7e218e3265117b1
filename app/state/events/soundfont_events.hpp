// The event of the SoundFont downloads, sent to every window;
// frontend/src/lib/events.ts declares the same payload.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.hpp"

namespace doskel::app {

// "soundfont://progress" {id, done, total}; total null when not known.
Result<void> emit_soundfont_progress(std::string_view id, std::uint64_t done,
                                     std::optional<std::uint64_t> total);

}  // namespace doskel::app
