#include "app/shell/navigation_policy.hpp"

#include <gtk/gtk.h>

#include <cctype>

#include "app/shell/popups.hpp"
#include "app/shell/shell_state.hpp"

namespace doskel::app {
namespace {

std::string_view without_fragment(std::string_view uri) { return uri.substr(0, uri.find('#')); }

const char* request_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

struct FrontendPage {
  std::string url;
  bool first_load_pending = true;
};

// Frames of other origins may load what they like in their own frame; the
// navigation request does not say which frame it is for, so a load that
// would replace the top frame is stopped at its response, before anything
// of the page is replaced. Loads that never get a response are decided here.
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
  if (uri.starts_with("about:")) return uri == "about:srcdoc";
  return true;
}

gboolean on_frontend_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                            gpointer data) {
  auto& page = *static_cast<FrontendPage*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (allow_frontend_navigation(page, action)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      if (!is_frontend_uri(request_uri(action))) return FALSE;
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

bool is_frontend_uri(std::string_view uri) {
  const std::string_view scheme = kFrontendScheme;
  if (uri.size() <= scheme.size() || uri[scheme.size()] != ':') return false;
  for (std::size_t i = 0; i < scheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(uri[i])) != scheme[i]) return false;
  return true;
}

void guard_frontend_navigation(WebKitWebView* view, const std::string& page_url) {
  g_signal_connect_data(
      view, "decide-policy", G_CALLBACK(on_frontend_policy), new FrontendPage{page_url},
      [](gpointer data, GClosure*) { delete static_cast<FrontendPage*>(data); }, GConnectFlags(0));
}

void guard_popups(WebKitWebView* view) {
  g_signal_connect(view, "create", G_CALLBACK(create_popup), nullptr);
}

}  // namespace doskel::app
