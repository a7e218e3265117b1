#include "app/shell/popups.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <cctype>

namespace doskel::app {
namespace {

struct Popup {
  std::string label;
  GtkWidget* window = nullptr;
};

// Numbers are never reused within a run, so a label names one window only.
std::atomic<unsigned> popup_counter{0};
std::vector<Popup> popups;

bool has_about_scheme(const char* uri) {
  if (!uri) return false;
  const std::string_view text(uri);
  if (text.size() < 6) return false;
  std::string scheme(text.substr(0, 6));
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "about:";
}

const char* action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (has_about_scheme(action_uri(action))) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  bool blank = true;
  for (const char* c = title; c && *c; ++c)
    if (!std::isspace(static_cast<unsigned char>(*c))) blank = false;
  gtk_window_set_title(GTK_WINDOW(window), blank ? "Doskel" : title);
}

void on_ready(WebKitWebView* view, gpointer window) {
  GdkRectangle place{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &place);
  if (place.width > 0 && place.height > 0) gtk_window_resize(GTK_WINDOW(window), place.width, place.height);
  if (place.x != 0 || place.y != 0) gtk_window_move(GTK_WINDOW(window), place.x, place.y);
  gtk_widget_show_all(GTK_WIDGET(window));
}

void on_destroyed(GtkWidget* window, gpointer) {
  std::erase_if(popups, [window](const Popup& p) { return p.window == window; });
}

}  // namespace

GtkWidget* create_popup(WebKitWebView* opener, WebKitNavigationAction* action, gpointer) {
  if (!has_about_scheme(action_uri(action))) return nullptr;
  if (popups.size() >= kMaxPopups) return nullptr;
  const std::string label = "popup-" + std::to_string(++popup_counter);

  // The opener's configuration, so the page gets a live window object, but
  // a content manager of its own: the bridge stays with the front end.
  WebKitUserContentManager* plain = webkit_user_content_manager_new();
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager", plain,
                              "settings", webkit_web_view_get_settings(opener), nullptr));
  g_object_unref(plain);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Doskel");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), view);
  popups.push_back(Popup{label, window});

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), window);
  g_signal_connect(view, "ready-to-show", G_CALLBACK(on_ready), window);
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroyed), nullptr);
  return view;
}

std::vector<std::string> open_popup_labels() {
  std::vector<std::string> labels;
  for (const auto& p : popups) labels.push_back(p.label);
  return labels;
}

}  // namespace doskel::app
