// The commands of a desktop widget's host page, run by the handlers of
// app/desktop/widgets/widget_calls.hpp under the widget's own task id.
#pragma once

#include <memory>

#include "app/desktop/widgets/widget_calls.hpp"

namespace doskel::app {

class Dispatcher;

// Registers `desktop_widget_hello`, `desktop_widget_load`,
// `desktop_widget_theme`, `desktop_widget_call` and
// `desktop_widget_shared_done`. The services live as long as the dispatcher.
void register_widget_call_commands(Dispatcher& dispatcher, std::shared_ptr<WidgetCallServices> services);

}  // namespace doskel::app
