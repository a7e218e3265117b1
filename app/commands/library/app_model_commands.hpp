// suggest_app_name and explain_current_app: the model asked about the app
// on a task's screen. Both run on the worker pool; `privacy` masks what
// leaves this computer (none: a call that needs masking is refused).
#pragma once

#include "app/state/privacy/model_privacy.hpp"

namespace doskel::app {

class Dispatcher;

void register_app_model_commands(Dispatcher& dispatcher, ModelPrivacy privacy);

}  // namespace doskel::app
