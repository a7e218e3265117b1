// The mode in which WebKitWebDriver drives the program ("--automation"):
// the web context accepts automation sessions and answers a session's first
// view with the main window's view, and a few commands exist only for the
// end-to-end tests. Nothing here is reachable in a normal run.
#pragma once

#include <functional>
#include <string_view>

namespace doskel::app {

class Shell;

void enable_automation(Shell& shell);
// A stand-in for a click on a status-bar menu item (the indicator's menu is
// out of the driver's reach): "automation_tray_click" {id}.
void enable_automation_tray(Shell& shell, std::function<void(std::string_view item_id)> click);

}  // namespace doskel::app
