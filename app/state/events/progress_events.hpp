// Progress of long work the views wait on, one function per payload;
// frontend/src/lib/events.ts declares the same payloads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace doskel::app {

// "files://progress" {id, done, total}: `done` of `total` items of the work
// the view named `id` are finished.
Result<void> emit_files_progress(const std::string& id, std::uint64_t done, std::uint64_t total);

// "update://progress" {done, total}: bytes of the update downloaded so far;
// `total` is null while the size is unknown.
Result<void> emit_update_progress(std::uint64_t done, std::optional<std::uint64_t> total);

}  // namespace doskel::app
