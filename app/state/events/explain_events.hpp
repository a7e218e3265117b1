// The explanation of an app as it streams in; frontend/src/lib/events.ts
// declares the same payload. Not a task event: it names no task.
#pragma once

#include <string>

#include "base/error.hpp"

namespace doskel::app {

// "explain://text" {id, text}: the whole explanation so far for the stream
// the view named `id`. Written straight to JSON text, since a stream sends
// it once per piece.
Result<void> emit_explain(const std::string& id, const std::string& text);

}  // namespace doskel::app
