// Where the web views of the application may go.
//
// A front-end window shows one page for its whole life, and the generated
// pages in its frames stay on their own addresses: a frame that could move
// to any address could send out whatever its page read in that address.
//
// A front-end window's top frame shows one page for its whole life: the session token is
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

#include <functional>
#include <string>
#include <string_view>

namespace doskel::app {

// True when `uri` is on the front end's own scheme (in any letter case).
bool is_frontend_uri(std::string_view uri);

// Whether a page id is in the page registry now; any thread.
using PageRegistered = std::function<bool(const std::string& id)>;

// True when `uri` is an address of the "widget" scheme on the origin of a
// page `registered` knows ("widget://<id>.localhost/...").
bool is_registered_page_uri(std::string_view uri, const PageRegistered& registered);

// Keeps the top frame of a front-end view on `page_url` and every frame in
// it on `page_url`, a registered page or its own `srcdoc`. Call before the
// view's first load; the first navigation to `page_url` is that load.
void guard_frontend_navigation(WebKitWebView* view, const std::string& page_url, PageRegistered registered);

// Loads the view's front-end page anew, as its first load: for a view whose
// web process was ended, so no document of the former page is left.
void load_frontend_again(WebKitWebView* view);

// Handles `create` for a front-end view with `create_popup`.
void guard_popups(WebKitWebView* view);

}  // namespace doskel::app
