// Events that belong to one task. Every one of them reaches the views
// through here, so the person sees real values where a model saw
// placeholders, and each payload names its task.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::app {

// Emits `payload` (an object) with "task" set to the task number, replacing
// a member of that name. While no placeholder store was ever made, nothing
// in the payload can be a known placeholder and it passes unchanged.
Result<void> emit_task_event(std::uint64_t task_id, std::string_view name, nlohmann::json payload);

// The same for the payload {<key>: text}, written straight to JSON text
// without building a JSON value on the way; for events sent once per piece
// of a stream.
Result<void> emit_task_text_event(std::uint64_t task_id, std::string_view name, std::string_view key,
                                  std::string_view text);

}  // namespace doskel::app
