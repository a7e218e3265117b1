// The work behind send_message: checks that the task may start a turn,
// gathers the notes for the model (interface errors, the usage report,
// attached documents), checks the attached pictures, settles the turn's
// flags and starts the turn.
#pragma once

#include <string>
#include <vector>

#include "app/agent/turn/turn_request.hpp"
#include "app/agent/turn/turn_control.hpp"
#include "base/error.hpp"
#include "core/llm/conversation.hpp"

namespace doskel::app {

class Runtime;
struct AppState;

// Builds the request and starts the turn with `spawn`; nothing is started
// when it fails. The busy check and storing the new turn's handle happen
// under one hold of the session's turn lock, so of two requests racing on
// an idle task exactly one starts a turn.
Result<void> build_user_message(AppState& state, Runtime& runtime, SendMessage message,
                                const SpawnTurn& spawn);

// Adds the pictures (each after its note, when it has a name) and then the
// text to the conversation: to its last message when that is the user's,
// else as a new user message.
void note_attached_pictures(std::vector<core::llm::ChatMessage>& conversation, const std::string& text,
                            const std::vector<Image>& pictures);

}  // namespace doskel::app
