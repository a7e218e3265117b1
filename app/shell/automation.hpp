// The mode in which WebKitWebDriver drives the program ("--automation"):
// the web context accepts automation sessions and answers a session's first
// view with the main window's view, and a few commands exist only for the
// end-to-end tests. Nothing here is reachable in a normal run.
#pragma once

namespace doskel::app {

class Shell;

void enable_automation(Shell& shell);

}  // namespace doskel::app
