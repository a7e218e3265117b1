// Joins the turn's set-up to its tools, prompt and model steps: the running
// turn's state is made from the task's conversation, the tools reach the
// screen, the grants and the library, and what the steps added goes back
// into the conversation.
#pragma once

#include "app/agent/turn/turn_context.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct TurnSetup;

// The services' default step loop. Holds the task's conversation from the
// tools to the last step, so other work on the task waits for the turn.
Result<void> run_turn_loop(TurnContext& turn, TurnSetup& setup);

}  // namespace doskel::app
