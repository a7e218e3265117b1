// App windows: one app of the library in an ordinary decorated window of its
// own, as if it were a program by itself; the window `--app <id>` and a
// hand-off from a second start open. Each is a desktop-widget window with
// the app-window flag: the same host page, so the app's storage, method
// calls and theme work as in a widget. Its place is remembered per app in
// "app-windows.json"; closing the last one while the main window is hidden
// ends the program. Main thread only.
#pragma once

#include <cstdint>

#include "base/error.hpp"

namespace doskel::app {

class Shell;

// Opens the app's window, or brings forward (un-minimized, focused) the one
// already open. An app that is not in the library still gets its window,
// which says so. A new window opens on a later turn of the main loop, after
// its title and icon were read on the blocking pool.
Result<void> open_app_window(Shell& shell, std::int64_t app_id);

// The end-to-end tests' hooks: moving an app window as the person would.
void add_app_window_test_commands(Shell& shell);

}  // namespace doskel::app
