#include "app/shell/popups.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cctype>

#include "base/text/ascii.hpp"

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
  return ascii_istarts_with(text, "about:");
}

const char* action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

gboolean on_popup_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                         gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (has_about_scheme(action_uri(action))) return FALSE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// A popup never passes for the program's own window: its title says whose
// it is.
void on_title(WebKitWebView* view, GParamSpec*, gpointer window) {
  const char* title = webkit_web_view_get_title(view);
  bool blank = true;
  for (const char* c = title; c && *c; ++c)
    if (!std::isspace(static_cast<unsigned char>(*c))) blank = false;
  gtk_window_set_title(GTK_WINDOW(window),
                       blank ? kBlankPopupTitle : (std::string(kPopupTitlePrefix) + title).c_str());
}

// The page's wishes for size and place are not followed: the popup stays
// over its window, and smaller than it.
void on_ready(WebKitWebView*, gpointer window) { gtk_widget_show_all(GTK_WIDGET(window)); }

// The largest a popup may be beside its window: a quarter less each way.
GdkRectangle popup_bounds(GtkWindow* parent) {
  int width = 800, height = 600;
  if (parent) gtk_window_get_size(parent, &width, &height);
  return {0, 0, std::max(160, width * 3 / 4), std::max(120, height * 3 / 4)};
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

  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(opener));
  GtkWindow* parent = top && GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  const GdkRectangle bounds = popup_bounds(parent);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kBlankPopupTitle);
  if (parent) {
    gtk_window_set_transient_for(GTK_WINDOW(window), parent);
    gtk_window_set_destroy_with_parent(GTK_WINDOW(window), TRUE);
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER_ON_PARENT);
  }
  gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_DIALOG);
  gtk_window_set_default_size(GTK_WINDOW(window), std::min(800, bounds.width), std::min(600, bounds.height));
  // A page's resizeTo would otherwise be carried out on the window.
  GdkGeometry hints{};
  hints.max_width = bounds.width;
  hints.max_height = bounds.height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MAX_SIZE);
  gtk_container_add(GTK_CONTAINER(window), view);
  popups.push_back(Popup{label, window});

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_popup_policy), nullptr);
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

std::vector<PopupFacts> open_popups() {
  std::vector<PopupFacts> facts;
  for (const auto& p : popups) {
    PopupFacts f;
    f.label = p.label;
    f.title = gtk_window_get_title(GTK_WINDOW(p.window));
    gtk_window_get_size(GTK_WINDOW(p.window), &f.width, &f.height);
    if (GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(p.window))) {
      f.parent_title = gtk_window_get_title(parent) ? gtk_window_get_title(parent) : "";
      gtk_window_get_size(parent, &f.parent_width, &f.parent_height);
    }
    facts.push_back(std::move(f));
  }
  return facts;
}

}  // namespace doskel::app
