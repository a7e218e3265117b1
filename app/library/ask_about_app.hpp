// Asking the model about the app on a task's screen outside any turn: a
// short name for it, or a plain-language walk through its code, streamed to
// the source view as "explain://text" while it is written. Both use the
// model login a turn of the task would use, mask personal data as a turn
// does, and change neither the library nor the task. Blocking; run on the
// worker pool. The task's conversation lock is let go before the model is
// asked, so a turn may start meanwhile.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/state/privacy/model_privacy.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct AppState;

// The name the model suggests, cleaned to one short line.
Result<std::string> suggest_app_name(AppState& state, const ModelPrivacy& privacy, std::uint64_t task);

// One explanation's stream: the text so far and whether it must be revealed
// before the views see it.
struct ExplainStream {
  const ModelPrivacy* privacy = nullptr;
  bool masked = false;
  std::string id;    // the caller's stream id
  std::string text;  // everything the model wrote so far, as it wrote it
};

// Adds one piece and emits "explain://text" {id, text: the whole text so
// far}, with real values in place of placeholders when the call was masked.
// Not a task event: it names no task.
void emit_explain_text(ExplainStream& stream, std::string_view piece);

// The finished explanation, trimmed; pieces are emitted as they arrive.
Result<std::string> explain_current_app(AppState& state, const ModelPrivacy& privacy, std::uint64_t task,
                                        const std::optional<std::string>& language,
                                        const std::string& stream);

}  // namespace doskel::app
