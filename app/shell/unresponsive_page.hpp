// A front-end window whose web process stops answering. The pages in a
// window's frames run in the window's own web process, so one page's
// endless loop freezes the whole window for good. When WebKit reports the
// process unresponsive, the person is asked whether to close the app and
// reload the window without it: the process is ended (nothing else stops a
// running script), the main window's front end is loaded again, fresh, and
// a desktop widget or app window is closed. Main thread only.
#pragma once

namespace doskel::app {

class Shell;
struct AppWindow;

// Loads the window's front end afresh after its web process has gone; the
// main window's new page asks for the session token again.
void load_window_frontend_again(Shell& shell, AppWindow& window);

// Watches the window's view for the rest of its life.
void watch_page_responsiveness(Shell& shell, AppWindow& window);

// The test commands that press a key in a window, read the question and
// answer it; only with automation on.
void add_unresponsive_test_commands(Shell& shell);

}  // namespace doskel::app
