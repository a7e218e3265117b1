// The "widget" URL scheme: every generated page on a host of its own
// ("<id>.localhost"), with its security policy and injected head, the kit
// all pages link on a host they share, and the fixed scripts and SoundFonts
// that pages load. Registered in every run, secure and CORS-enabled. Main
// thread only.
#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace doskel::app {

class Shell;

void register_widget_scheme(Shell& shell);

// The document served for a page's HTML, with `reveal` (the reveal script
// or nothing) in its head.
std::string widget_page_document(std::string_view html, std::string_view reveal);
// Answers a request for one of the fixed files any page may load (the routes
// `core::WidgetTarget::Script` and `Kit`), year-long cached; the kit's files
// also to other origins.
void serve_widget_file(WebKitURISchemeRequest* request, const std::string& name);

}  // namespace doskel::app
