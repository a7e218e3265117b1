// `widget_call`: a page's call that touches the computer, the library or a
// connector, run by exec_widget_call (app/agent/pages/widget_call.hpp).
#pragma once

#include "app/agent/pages/widget_call.hpp"

namespace doskel::app {

class Dispatcher;

void register_widget_call_command(Dispatcher& dispatcher, WidgetCallServices services = {});

}  // namespace doskel::app
