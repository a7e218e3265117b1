#include "app/shell/app_windows.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "app/commands/dispatcher.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/navigation_policy.hpp"
#include "app/shell/shell_state.hpp"
#include "app/widgets/desktop_widgets.hpp"
#include "app/windows/app_window_rects.hpp"
#include "app/windows/ico_file.hpp"
#include "base/diagnostics.hpp"
#include "base/files/atomic_file.hpp"
#include "base/text/utf8.hpp"
#include "core/widget/widget_pages.hpp"

namespace doskel::app {
namespace {

constexpr int kWidth = 420;  // logical pixels, as a new desktop widget
constexpr int kHeight = 600;
constexpr int kMargin = 24;
constexpr std::int64_t kMinOverlap = 40;

struct OpenWindow {
  Shell* shell = nullptr;
  std::string label;
  std::int64_t app_id = 0;
  std::uint64_t task_id = 0;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The app windows open now; main thread only.
std::vector<std::unique_ptr<OpenWindow>>& open_windows() {
  static std::vector<std::unique_ptr<OpenWindow>> windows;
  return windows;
}

OpenWindow* find_open(std::string_view label) {
  for (auto& w : open_windows())
    if (w->label == label) return w.get();
  return nullptr;
}

Result<void> focus_window(std::string_view label) {
  OpenWindow* open = find_open(label);
  if (!open) return fail("The widget closed.");
  gtk_window_deiconify(open->window);
  gtk_window_present(open->window);
  return {};
}

std::int64_t overlap(std::int64_t a, std::int64_t a_size, std::int64_t b, std::int64_t b_size) {
  return std::min(a + a_size, b + b_size) - std::max(a, b);
}

// A remembered rectangle is used only while some monitor still shows at
// least 40 × 40 pixels of it.
bool on_some_monitor(const WindowRect& r) {
  for (const MonitorArea& m : list_monitors())
    if (overlap(r.x, r.w, m.frame.x, m.frame.w) >= kMinOverlap &&
        overlap(r.y, r.h, m.frame.y, m.frame.h) >= kMinOverlap)
      return true;
  return false;
}

// The top-right corner of the primary monitor's work area, one margin in
// per window already open, in physical pixels; none without a primary
// monitor (the window manager then places it).
std::optional<WindowRect> default_place(std::size_t open_count) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!primary) return std::nullopt;
  const int s = gdk_monitor_get_scale_factor(primary);
  GdkRectangle work{};
  gdk_monitor_get_workarea(primary, &work);
  const std::int32_t m = kMargin * s, w = kWidth * s, h = kHeight * s;
  const auto k = static_cast<std::int32_t>(open_count);
  return WindowRect{work.x * s + work.width * s - w - m * (k + 1), work.y * s + m * (k + 1),
                    static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

void place(GtkWindow* window, const WindowRect& r) {
  const double s = window_scale(window);
  move_outer(window, r.x, r.y);
  gtk_window_set_default_size(window, std::max(1, int(r.w / s)), std::max(1, int(r.h / s)));
}

// The icon file "apps/<id>.ico", when it is there and reads as our ICO.
void set_icon(GtkWindow* window, std::int64_t app_id) {
  const auto bytes = read_whole_file(app_icon_path(app_id));
  if (!bytes || !*bytes) return;
  const auto pictures = read_ico(**bytes);
  if (!pictures) return;
  GList* list = nullptr;
  for (const IcoPicture& p : *pictures) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(p.png.data()),
                                              p.png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    if (GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      list = g_list_append(list, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  if (list) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* open = static_cast<OpenWindow*>(data);
  GtkWindow* window = GTK_WINDOW(widget);
  const auto outer = outer_frame(window);
  const auto inner = inner_area(window);
  if (!outer || !inner || inner->w == 0 || inner->h == 0 || window_minimized(window)) return FALSE;
  const WindowRect rect{outer->x, outer->y, inner->w, inner->h};
  if (const auto widgets = open->shell->desktop_widgets()) widgets->set_position(open->label, rect);
  app_window_rects().remember(open->app_id, rect);
  return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* open = static_cast<OpenWindow*>(data);
  Shell& shell = *open->shell;
  if (AppState* state = shell.state()) state->pages.forget_owner_pages(open->task_id);
  const auto widgets = shell.desktop_widgets();
  if (widgets) widgets->remove(open->label);
  std::erase_if(open_windows(), [open](const auto& w) { return w.get() == open; });
  if (app_quitting() || (widgets && !widgets->widget_windows_empty())) return;
  // A program started only for its app windows ends with the last of them.
  AppWindow* main = shell.find_window("main");
  if (!main || !gtk_widget_get_visible(GTK_WIDGET(main->window))) quit_app(shell);
}

void show_text(WebKitWebView* view, const std::string& message) {
  std::string text;
  for (const char c : message) {
    if (c == '<')
      text += "&lt;";
    else if (c == '&')
      text += "&amp;";
    else
      text.push_back(c);
  }
  const std::string page =
      "<!doctype html><meta charset=utf-8><body style=\"font:15px system-ui;margin:24px\"><p>" + text +
      "</p>";
  webkit_web_view_load_html(view, page.c_str(), nullptr);
}

// What the window shows, once the library answered: the app's page from the
// "widget" scheme on its own origin, or why there is none.
struct Loaded {
  std::string title;
  std::optional<std::string> html;
  std::string problem;
};

Loaded read_app(AppState& state, std::int64_t app_id) {
  if (!guard_signed_in_unlocked(state))
    return {"", std::nullopt, "Doskel is locked. Unlock it in the main window, then open the app again."};
  if (!state.store) return {"", std::nullopt, "The library is not available."};
  auto cached = state.store->get(app_id);
  if (!cached) return {"", std::nullopt, cached.error().message};
  if (!*cached) return {"", std::nullopt, "This app is no longer in your library."};
  return {(*cached)->title, (*cached)->html, ""};
}

void show_loaded(Shell& shell, const std::string& label, Loaded loaded) {
  OpenWindow* open = find_open(label);
  AppState* state = shell.state();
  if (!open || !state) return;
  if (!utf8_is_blank(loaded.title)) gtk_window_set_title(open->window, loaded.title.c_str());
  if (!loaded.html) return show_text(open->view, loaded.problem);
  state->pages.forget_owner_pages(open->task_id);
  const std::string id = state->pages.register_page(open->task_id, std::move(*loaded.html));
  const std::string url = "widget://" + id + ".localhost/" + id;
  guard_frontend_navigation(open->view, url);
  webkit_web_view_load_uri(open->view, url.c_str());
}

}  // namespace

Result<void> open_app_window(Shell& shell, std::int64_t app_id) {
  const auto widgets = shell.desktop_widgets();
  AppState* state = shell.state();
  if (!widgets || !state) return fail("Doskel is still starting.");
  if (const auto label = widgets->find_widget_label(app_id, true)) return focus_window(*label);

  std::optional<WindowRect> rect = app_window_rects().find(app_id);
  if (rect && !on_some_monitor(*rect)) rect.reset();
  if (!rect) rect = default_place(widgets->labels().size());

  const std::uint32_t n = next_desktop_widget_number();
  auto open = std::make_unique<OpenWindow>();
  open->shell = &shell;
  open->label = "deskwidget-" + std::to_string(n);
  open->app_id = app_id;
  open->task_id = kWidgetTaskBase + n;

  // The app's page gets no bridge: it is generated content, and reaches
  // nothing of the system from here.
  WebKitUserContentManager* plain = webkit_user_content_manager_new();
  open->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.context(),
                                            "user-content-manager", plain, nullptr));
  g_object_unref(plain);
  g_object_set(webkit_web_view_get_settings(open->view), "enable-webaudio", TRUE, "enable-webgl", TRUE,
               nullptr);
  guard_popups(open->view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  open->window = GTK_WINDOW(window);
  gtk_window_set_title(open->window, "Doskel");
  gtk_window_set_default_size(open->window, kWidth, kHeight);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(open->view));
  set_icon(open->window, app_id);
  if (rect) place(open->window, *rect);

  DesktopWidget record;
  record.label = open->label;
  record.key = core::random_page_id();
  record.app_id = app_id;
  record.task_id = open->task_id;
  record.position = rect;
  record.key_given = true;  // no host page asks for it
  record.app_window = true;
  widgets->add(std::move(record));

  OpenWindow* kept = open.get();
  open_windows().push_back(std::move(open));
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), kept);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), kept);
  gtk_widget_show_all(window);

  // The library is read off the event loop; the page follows when it answers.
  shell.runtime().post_blocking([&shell, state, label = kept->label, app_id] {
    Loaded loaded = read_app(*state, app_id);
    shell.runtime().post_main([&shell, label, loaded = std::move(loaded)]() mutable {
      show_loaded(shell, label, std::move(loaded));
    });
  });
  return focus_window(kept->label);
}

void add_app_window_test_commands(Shell& shell) {
  shell.dispatcher().add_automation(
      "automation_app_windows", CommandKind::Sync,
      [](const CommandCall&) -> CommandResult {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (auto& w : open_windows())
          list.push_back({{"label", w->label},
                          {"app", w->app_id},
                          {"title", gtk_window_get_title(w->window)},
                          {"decorated", gtk_window_get_decorated(w->window) == TRUE},
                          {"icon", gtk_window_get_icon(w->window) != nullptr}});
        return list;
      },
      RunsOn::Main);
  shell.dispatcher().add_automation(
      "automation_close_app_window", CommandKind::Sync,
      [](const CommandCall& call) -> CommandResult {
        const auto& args = *call.args;
        const auto app = args.is_object() ? args.value("app", std::int64_t{0}) : 0;
        for (auto& w : open_windows())
          if (w->app_id == app) {
            // As the window manager's close button asks it.
            gtk_window_close(w->window);
            return nullptr;
          }
        return std::unexpected(std::string("no window of that app"));
      },
      RunsOn::Main);
  shell.dispatcher().add_automation(
      "automation_move_app_window", CommandKind::Sync,
      [](const CommandCall& call) -> CommandResult {
        const auto& args = *call.args;
        if (!args.is_object() || !args.contains("app") || !args["app"].is_number_integer())
          return std::unexpected(std::string("an app id is needed"));
        const auto app = args["app"].get<std::int64_t>();
        for (auto& w : open_windows())
          if (w->app_id == app) {
            gtk_window_move(w->window, args.value("x", 0), args.value("y", 0));
            return nullptr;
          }
        return std::unexpected(std::string("no window of that app"));
      },
      RunsOn::Main);
}

}  // namespace doskel::app
