#include "app/shell/navigation_policy.hpp"

#include <gtk/gtk.h>

#include <utility>

#include "app/shell/popups.hpp"
#include "app/shell/shell_state.hpp"
#include "base/text/ascii.hpp"

namespace doskel::app {
namespace {

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

constexpr const char* kFrontendPageKey = "doskel-frontend-page";

bool has_scheme(std::string_view uri, std::string_view scheme) {
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  return ascii_iequals(uri.substr(0, scheme.size()), scheme);
}

bool is_local_content_uri(std::string_view uri) { return has_scheme(uri, "blob") || has_scheme(uri, "data"); }

struct FrontendPage {
  std::string url;
  PageRegistered registered;
  bool first_load_pending = true;
};

// The navigation request does not say which frame it is for, so one rule
// holds for the top frame and every frame in it: only the front end's own
// page, the origin of a registered page of the "widget" scheme and a
// frame's `srcdoc`.
// A page's frame that could go anywhere else would carry whatever the page
// read out in the address; a link meant for the person goes through the
// page's `browse` call instead. A load that would replace the top frame is
// also stopped at its response, before anything of the page is replaced.
bool allow_frontend_navigation(FrontendPage& page, WebKitNavigationAction* action) {
  const std::string_view uri = request_uri(action);
  if (is_frontend_uri(uri)) {
    if (page.first_load_pending && uri == page.url) {
      page.first_load_pending = false;
      return true;
    }
    // A cross-origin frame can set `top.location` but cannot reload the top
    // frame, so a reload is the front end's own (or the person's).
    if (webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_RELOAD)
      return without_fragment(uri) == page.url;
    // A move to a fragment of the same page does not load it again.
    return uri.find('#') != std::string_view::npos && without_fragment(uri) == page.url;
  }
  // "about:blank" replaces a top frame without any response to stop; the
  // front end's frames have no need to be sent there. "about:srcdoc" is only
  // ever the content of a frame's own `srcdoc`.
  if (uri == "about:srcdoc") return true;
  return is_registered_page_uri(uri, page.registered);
}

gboolean on_frontend_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
  auto& page = *static_cast<FrontendPage*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (allow_frontend_navigation(page, action)) return FALSE;
      // A page's `<a download>` of what it made itself arrives as a move of
      // its frame to a "blob:" or "data:" address. Shown, such a document
      // would be a page without the page policy; as a download it is only
      // written where the person says.
      if (is_local_content_uri(request_uri(action)))
        webkit_policy_decision_download(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      // Only a blank popup is ever given ("create" holds to it as well);
      // anything else is stopped here, before the engine starts on it.
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (has_scheme(request_uri(action), "about")) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (uri && without_fragment(uri) == page.url) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

}  // namespace

bool is_registered_page_uri(std::string_view uri, const PageRegistered& registered) {
  if (!registered) return false;
  GUri* parsed = g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!parsed) return false;
  const char* scheme = g_uri_get_scheme(parsed);
  const char* host = g_uri_get_host(parsed);
  const bool widget = scheme && g_ascii_strcasecmp(scheme, "widget") == 0 && g_uri_get_port(parsed) == -1 &&
                      !g_uri_get_userinfo(parsed);
  std::string host_text = host ? host : "";
  g_uri_unref(parsed);
  // Whatever the path: everything of the "widget" scheme is served from
  // memory or the data folder, never from the network, and a page's own
  // origin is "<id>.localhost".
  constexpr std::string_view suffix = ".localhost";
  if (!widget || !host_text.ends_with(suffix)) return false;
  host_text.resize(host_text.size() - suffix.size());
  return !host_text.empty() && registered(host_text);
}

bool is_frontend_uri(std::string_view uri) { return has_scheme(uri, kFrontendScheme); }

void load_frontend_again(WebKitWebView* view) {
  auto* page = static_cast<FrontendPage*>(g_object_get_data(G_OBJECT(view), kFrontendPageKey));
  if (!page) return;
  page->first_load_pending = true;
  webkit_web_view_load_uri(view, page->url.c_str());
}

void guard_frontend_navigation(WebKitWebView* view, const std::string& page_url, PageRegistered registered) {
  auto* page = new FrontendPage{page_url, std::move(registered)};
  g_object_set_data(G_OBJECT(view), kFrontendPageKey, page);
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_frontend_policy), page,
      [](gpointer data, GClosure*) { delete static_cast<FrontendPage*>(data); }, GConnectFlags(0));
}

void guard_popups(WebKitWebView* view) {
  g_signal_connect(view, "create", G_CALLBACK(create_popup), nullptr);
}

}  // namespace doskel::app
