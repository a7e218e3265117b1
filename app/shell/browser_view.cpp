#include "app/shell/browser_view.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "app/shell/page_downloads.hpp"
#include "app/shell/shell_state.hpp"
#include "base/text/ascii.hpp"
#include "base/try.hpp"
#include "core/web/web_address.hpp"

namespace doskel::app {
namespace {

struct Place {
  double x = 0, y = 0, width = 1, height = 1;
};

struct BrowserView {
  Shell* shell = nullptr;
  GtkWidget* overlay = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
};

BrowserView browser;

std::string scheme_of(const char* uri) {
  if (!uri) return {};
  const std::string_view text(uri);
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return {};
  return ascii_lower(text.substr(0, colon));
}

const char* action_uri(WebKitPolicyDecision* decision) {
  auto* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request ? webkit_uri_request_get_uri(request) : nullptr;
}

// "rect" as {x, y, width, height} or [x, y, width, height].
Result<Place> read_place(const nlohmann::json& rect, std::string_view command) {
  auto bad = [&](const std::string& why) {
    return fail("invalid args `rect` for command `" + std::string(command) + "`: " + why);
  };
  double values[4];
  static constexpr const char* keys[] = {"x", "y", "width", "height"};
  if (rect.is_array()) {
    if (rect.size() != 4) return bad("expected an array of 4 numbers");
    for (int i = 0; i < 4; ++i) {
      if (!rect[i].is_number()) return bad("expected a number for `" + std::string(keys[i]) + "`");
      values[i] = rect[i].get<double>();
    }
  } else if (rect.is_object()) {
    for (int i = 0; i < 4; ++i) {
      const auto it = rect.find(keys[i]);
      if (it == rect.end()) return bad("missing field `" + std::string(keys[i]) + "`");
      if (!it->is_number()) return bad("expected a number for `" + std::string(keys[i]) + "`");
      values[i] = it->get<double>();
    }
  } else {
    return bad("expected an object or an array of 4 numbers");
  }
  // The top safe-area inset of a web view is always 0 here: no notch or
  // title bar lies over a GTK window's content.
  return Place{values[0], values[1], std::max(values[2], 1.0), std::max(values[3], 1.0)};
}

void place_view(const Place& place) {
  GtkWidget* widget = GTK_WIDGET(browser.view);
  gtk_widget_set_margin_start(widget, static_cast<int>(place.x));
  gtk_widget_set_margin_top(widget, static_cast<int>(place.y));
  gtk_widget_set_size_request(widget, static_cast<int>(place.width), static_cast<int>(place.height));
}

void emit(const std::string& name, const nlohmann::json& payload) {
  if (browser.shell)
    browser.shell->deliver_event(name,
                                 payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

gboolean on_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  const std::string scheme = scheme_of(action_uri(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    if (scheme == "http" || scheme == "https" || scheme == "about" || scheme == "blob" || scheme == "data")
      return FALSE;
  } else if (scheme == "http" || scheme == "https") {
    // A new window becomes a move of this view: pages stay in the frame.
    webkit_web_view_load_uri(view, action_uri(decision));
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_FINISHED) return;
  // While a load starts the view may have no address for a moment; an
  // empty one would stand for the page and lose the one the frame shows.
  const char* uri = webkit_web_view_get_uri(view);
  nlohmann::json state{{"loading", event == WEBKIT_LOAD_STARTED}};
  if (uri && *uri) state["url"] = uri;
  emit("browser://state", state);
}

void on_title(WebKitWebView* view, GParamSpec*, gpointer) {
  const char* title = webkit_web_view_get_title(view);
  emit("browser://title", {{"title", title ? title : ""}});
}

// The main window's page moves into an overlay the first time the browser
// opens, so the browser can lie over it.
GtkWidget* overlay_of(AppWindow& main) {
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(main.window));
  if (GTK_IS_OVERLAY(child)) return child;
  GtkWidget* page = GTK_WIDGET(main.view);
  g_object_ref(page);
  gtk_container_remove(GTK_CONTAINER(main.window), page);
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), page);
  g_object_unref(page);
  gtk_container_add(GTK_CONTAINER(main.window), overlay);
  gtk_widget_show(overlay);
  return overlay;
}

Result<void> create_view(Shell& shell, const std::string& address, const Place& place) {
  AppWindow* main = shell.find_window("main");
  if (!main) return fail("main window not found");
  if (!browser.context) {
    browser.context = webkit_web_context_new_ephemeral();
    // Unwatched, WebKit would write a browsed page's downloads straight into
    // the downloads folder, over any file of the same name.
    watch_page_downloads(browser.context);
  }
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(browser.context));
  if (!view) return fail("Could not open the browser view: the web view could not be made");
  browser.shell = &shell;
  browser.view = view;
  browser.overlay = overlay_of(*main);
  gtk_widget_set_halign(GTK_WIDGET(view), GTK_ALIGN_START);
  gtk_widget_set_valign(GTK_WIDGET(view), GTK_ALIGN_START);
  // As for the front end's windows: the driver clicks without a gesture.
  if (shell.options().automation)
    g_object_set(webkit_web_view_get_settings(view), "javascript-can-open-windows-automatically", TRUE,
                 nullptr);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_policy), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), nullptr);
  place_view(place);
  gtk_overlay_add_overlay(GTK_OVERLAY(browser.overlay), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
  webkit_web_view_load_uri(view, address.c_str());
  return {};
}

}  // namespace

void close_browser_view() {
  if (!browser.view) return;
  GtkWidget* view = GTK_WIDGET(browser.view);
  browser.view = nullptr;
  gtk_widget_destroy(view);
}

void register_browser_view(Shell& shell) {
  Dispatcher& d = shell.dispatcher();
  d.add("browser_open", args(arg<std::string>("url"), arg<nlohmann::json>("rect")),
        [&shell](CommandContext&, const std::string& url, const nlohmann::json& rect) -> CommandResult {
          TRY(address, core::normalize_web_address(url));
          TRY(place, read_place(rect, "browser_open"));
          if (browser.view) {
            webkit_web_view_load_uri(browser.view, address.c_str());
            place_view(place);
            gtk_widget_show(GTK_WIDGET(browser.view));
          } else {
            TRY_VOID(create_view(shell, address, place));
          }
          return address;
        });
  d.add("browser_nav", args(arg<std::string>("action")),
        [](CommandContext&, const std::string& action) -> CommandResult {
          if (!browser.view) return fail("The browser is not open.");
          if (action == "back")
            webkit_web_view_go_back(browser.view);
          else if (action == "forward")
            webkit_web_view_go_forward(browser.view);
          else if (action == "reload")
            webkit_web_view_reload(browser.view);
          else
            return fail("Unknown browser action `" + action + "`.");
          return nullptr;
        });
  d.add("browser_bounds", args(arg<nlohmann::json>("rect")),
        [](CommandContext&, const nlohmann::json& rect) -> CommandResult {
          TRY(place, read_place(rect, "browser_bounds"));
          if (browser.view) place_view(place);
          return nullptr;
        });
  d.add("browser_visible", args(arg<bool>("visible")), [](CommandContext&, bool visible) -> CommandResult {
    if (browser.view) gtk_widget_set_visible(GTK_WIDGET(browser.view), visible);
    return nullptr;
  });
  d.add("browser_close", [](CommandContext&) -> CommandResult {
    close_browser_view();
    return nullptr;
  });

  if (!shell.options().automation) return;
  // Where the view lies and whether it shows, for the end-to-end tests.
  d.add_automation(
      "automation_browser_view", CommandKind::Sync,
      [](const CommandCall&) -> CommandResult {
        if (!browser.view) return nlohmann::ordered_json(nullptr);
        GtkWidget* w = GTK_WIDGET(browser.view);
        int width = 0, height = 0;
        gtk_widget_get_size_request(w, &width, &height);
        const char* uri = webkit_web_view_get_uri(browser.view);
        return nlohmann::ordered_json{{"x", gtk_widget_get_margin_start(w)},
                                      {"y", gtk_widget_get_margin_top(w)},
                                      {"width", width},
                                      {"height", height},
                                      {"visible", gtk_widget_get_visible(w) == TRUE},
                                      {"url", uri ? uri : ""}};
      },
      RunsOn::Main);
  d.add_automation(
      "automation_browser_script", CommandKind::Sync,
      [](const CommandCall& call) -> CommandResult {
        if (!browser.view) return fail("The browser is not open.");
        const std::string script = call.args->value("script", "");
        webkit_web_view_evaluate_javascript(browser.view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        return nullptr;
      },
      RunsOn::Main);
}

}  // namespace doskel::app
