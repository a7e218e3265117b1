// The one handler of every window's events: it follows the main window's
// place, keeps the program running (the main window hidden) while desktop
// widgets are open, and reports the end of the prompts panel.
#pragma once

namespace doskel::app {

class Shell;
struct AppWindow;

// Connects the window's move, resize, close and destroy signals. Main
// thread; the handlers are disconnected with the shell.
void watch_window_events(Shell& shell, AppWindow& window);

}  // namespace doskel::app
