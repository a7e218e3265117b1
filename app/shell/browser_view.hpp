// The in-app browser: one web view laid over the main window's page where
// the front end draws its frame. It shows ordinary web pages only: its own
// ephemeral context has no bridge and none of the application's schemes,
// its pages cannot leave the web, and it never opens a window. Its address,
// loading state and title reach the front end as "browser://state" and
// "browser://title". Main thread only.
#pragma once

namespace doskel::app {

class Shell;

// browser_open, browser_nav, browser_bounds, browser_visible, browser_close.
void register_browser_view(Shell& shell);

// Closes the view, if open; the orderly exit calls it before any window.
void close_browser_view();

}  // namespace doskel::app
