// The commands that ask the model a one-off question: a page's `widget_ask`
// and the side panel's `chat_ask`.
#pragma once

#include "app/state/privacy/model_privacy.hpp"

namespace doskel::app {

class Dispatcher;

void register_chat_ask_commands(Dispatcher& dispatcher, ModelPrivacy privacy = {});

}  // namespace doskel::app
