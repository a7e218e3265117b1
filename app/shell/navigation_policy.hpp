// Where the web views of the application may go.
//
// A front-end window shows one page for its whole life: the session token is
// handed out once, so a front end that is replaced (by a frame of another
// origin setting `top.location`, a link, a dropped file) could never talk to
// the back end again. Its top frame therefore stays on the page it was opened
// on; only a reload of that page by the page itself, and moves within it by
// fragment, are let through.
//
// Popups are pages the front end does not vouch for: blank "about:" pages
// only (see popups.hpp), so never the front end's own origin, where a page
// would be taken for the front end.
// Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

namespace doskel::app {

// True when `uri` is on the front end's own scheme (in any letter case).
bool is_frontend_uri(std::string_view uri);

// Keeps the top frame of a front-end view on `page_url`. Call before the
// view's first load; the first navigation to `page_url` is that load.
void guard_frontend_navigation(WebKitWebView* view, const std::string& page_url);

// Handles `create` for a front-end view with `create_popup`.
void guard_popups(WebKitWebView* view);

}  // namespace doskel::app
