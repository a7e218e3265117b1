// Blank windows that pages of the front end's windows open for themselves
// (a print preview, a scratch document). A popup belongs to the window it
// was opened from: above it, smaller than it whatever size and place the
// page asks for, and titled as the page's ("Page: <title>"). Only "about:" pages are given one:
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
inline constexpr const char* kPopupTitlePrefix = "Page: ";
inline constexpr const char* kBlankPopupTitle = "Page";

// The handler of a front-end view's `create` signal: the new popup's view,
// or null when the request is refused.
GtkWidget* create_popup(WebKitWebView* opener, WebKitNavigationAction* action, gpointer);

// The labels ("popup-<n>") of the popups open now, oldest first.
std::vector<std::string> open_popup_labels();

// What the tests check of an open popup: its title, its size and the
// window it belongs to (no parent: empty title and 0 × 0).
struct PopupFacts {
  std::string label;
  std::string title;
  int width = 0, height = 0;
  std::string parent_title;
  int parent_width = 0, parent_height = 0;
};
std::vector<PopupFacts> open_popups();

}  // namespace doskel::app
