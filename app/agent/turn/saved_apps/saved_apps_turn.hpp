// A turn meets the person's library before the model is asked: the apps
// named with /like-app become references, and a saved app that already
// does what a new request asks is put back on screen instead.
#pragma once

#include "app/agent/turn/turn_context.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct TurnSetup;

// Answers true when a saved app answered the request and the turn ends.
Result<bool> run_saved_apps_step(TurnContext& turn, TurnSetup& setup);

}  // namespace doskel::app
