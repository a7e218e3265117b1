// Blank windows that pages of the front end's windows open for themselves
// (a print preview, a scratch document). Only "about:" pages are given one:
// anything else a page wants to show in a window of its own it shows in its
// frame, and the person's links open in their browser. A popup has no
// bridge, never leaves "about:", and opens nothing further. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace doskel::app {

// How many popups may be open at once.
inline constexpr std::size_t kMaxPopups = 8;

// The handler of a front-end view's `create` signal: the new popup's view,
// or null when the request is refused.
GtkWidget* create_popup(WebKitWebView* opener, WebKitNavigationAction* action, gpointer);

// The labels ("popup-<n>") of the popups open now, oldest first.
std::vector<std::string> open_popup_labels();

}  // namespace doskel::app
