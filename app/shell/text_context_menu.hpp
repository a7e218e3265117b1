// The right-click menu of the program's own views and the pages in them:
// text actions only. WebKit's default menu offers Back, Forward, Stop and
// Reload, and a front-end view that reloads or navigates loses its session.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace doskel::app {

// Leaves in `menu` only its text actions (cut, copy, paste, delete, select
// all, spelling suggestions), in their order; true when any is left.
bool keep_text_actions(WebKitContextMenu* menu);

// Every right-click menu of `view` (its frames' too) keeps only its text
// actions, and none shows when none is left.
void use_text_context_menu(WebKitWebView* view);

}  // namespace doskel::app
