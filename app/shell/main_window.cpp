#include "app/shell/main_window.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "app/agent/turn/turn_control.hpp"
#include "app/platform/launch/instance_file.hpp"
#include "app/setup/desktop_widget_list.hpp"
#include "app/shell/browser_view.hpp"
#include "app/shell/print_window.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/prompts_window.hpp"
#include "app/shell/shell_state.hpp"
#include "app/desktop/widgets/desktop_widgets.hpp"
#include "app/desktop/windows/window_state_file.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with the names above.
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace doskel::app {
namespace {

std::mutex rect_lock;
std::optional<WindowRect> main_window_rect;
std::atomic<bool> main_window_restored{false};
std::atomic<bool> quitting{false};
// Between asking the window manager to maximize and its answer the window
// still reads as normal, at the maximized size: that is no normal place.
bool maximize_pending = false;
// Whether the window was maximized the last time the server reported it out
// of full screen. Leaving full screen gives the maximized state back only
// when the window manager gets round to it, and a quit in between must keep
// the state the person will come back to.
std::optional<bool> windowed_maximized;
// The restored rectangle, until the framed window has reached it: the frame
// is known only once the window manager has framed the window, and the
// sizes seen on the way are not the person's.
std::optional<WindowRect> settle_target;
// Without a usable saved state the window is maximized only once the window
// manager has framed it at its default place, which so becomes the last
// normal rectangle: maximized before it is mapped, it never has one.
bool maximize_when_framed = false;
std::optional<WindowRect> settle_asked;  // the inner size last asked for
int settle_attempts = 0;
int settle_events = 0;  // a bound on the wait, however the server answers
// Windows asked into full screen. The window manager answers later than the
// command does, so the answer follows what was asked.
std::set<GtkWindow*> fullscreen_windows;

std::optional<WindowRect> current_rect() {
  std::lock_guard lock(rect_lock);
  return main_window_rect;
}

void set_rect(const WindowRect& rect) {
  std::lock_guard lock(rect_lock);
  main_window_rect = rect;
}

GdkWindowState gdk_state(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk ? gdk_window_get_state(gdk) : GdkWindowState{};
}

std::int32_t to_physical(int logical, double scale) {
  return static_cast<std::int32_t>(std::lround(logical * scale));
}

int to_logical(std::int64_t physical, double scale) {
  return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

WindowRect physical(const GdkRectangle& r, double scale) {
  return {to_physical(r.x, scale), to_physical(r.y, scale),
          static_cast<std::uint32_t>(std::max(0, to_physical(r.width, scale))),
          static_cast<std::uint32_t>(std::max(0, to_physical(r.height, scale)))};
}

void destroy_labelled(Shell& shell, auto&& wanted) {
  std::vector<GtkWindow*> doomed;
  for (const auto& w : shell.windows())
    if (wanted(w->label)) doomed.push_back(w->window);
  for (GtkWindow* w : doomed) gtk_widget_destroy(GTK_WIDGET(w));
}

// Whether a window manager names the frames it puts around windows.
bool manager_names_frames(GdkWindow* gdk) {
#ifdef GDK_WINDOWING_X11
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return false;
  return gdk_x11_screen_supports_net_wm_hint(gdk_window_get_screen(gdk),
                                             gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"));
#else
  return false;
#endif
}

// True once the window manager has said how wide its frame around the
// window is. Until then GDK works the frame out by walking up to the frame
// window, which the manager is still building (openbox starts it at 1 × 1
// and sizes it to the window's first size): those readings are no place.
bool frame_known(GtkWindow* window) {
#ifdef GDK_WINDOWING_X11
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // A manager that never names its frames (or none at all): the walk is right.
  if (!manager_names_frames(gdk)) return true;
  const GdkAtom extents = gdk_atom_intern_static_string("_NET_FRAME_EXTENTS");
  GdkAtom type = GDK_NONE;
  gint format = 0;
  gint length = 0;
  guchar* data = nullptr;
  const bool found = gdk_property_get(gdk, extents, gdk_atom_intern_static_string("CARDINAL"), 0, 4, FALSE,
                                      &type, &format, &length, &data) &&
                     format == 32 && length > 0;
  g_free(data);
  return found;
#else
  return true;
#endif
}

// The outer frame, once the window manager has framed the window.
std::optional<WindowRect> framed_outer(GtkWindow* window) {
  if (!frame_known(window)) return std::nullopt;
  return outer_frame(window);
}

gboolean settle_on_map(GtkWidget* widget, GdkEvent*, gpointer) {
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(settle_on_map), nullptr);
  settle_main_window(GTK_WINDOW(widget));
  return FALSE;
}

}  // namespace

double window_scale(GtkWindow* window) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  return scale > 0 ? scale : 1.0;
}

std::optional<WindowRect> outer_frame(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return std::nullopt;
  GdkRectangle frame{};
  gdk_window_get_frame_extents(gdk, &frame);
  // While the window manager is still building its frame (openbox makes it
  // 1 × 1 in the corner and sizes it later), the frame reads smaller than
  // the window it holds: that is no reading yet, not a place or a size.
  const auto inner = inner_area(window);
  const WindowRect outer = physical(frame, window_scale(window));
  if (!inner || outer.w < inner->w || outer.h < inner->h) return std::nullopt;
  return outer;
}

std::optional<WindowRect> inner_area(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (!gdk) return std::nullopt;
  GdkRectangle inner{};
  // Asked of the server, like the frame: the sizes GTK keeps run ahead of
  // or behind it until the server answers, and mixing them grows windows.
  gdk_window_get_origin(gdk, &inner.x, &inner.y);
  gdk_window_get_geometry(gdk, nullptr, nullptr, &inner.width, &inner.height);
  return physical(inner, window_scale(window));
}

bool window_maximized(GtkWindow* window) { return gtk_window_is_maximized(window); }
bool window_minimized(GtkWindow* window) { return gdk_state(window) & GDK_WINDOW_STATE_ICONIFIED; }
bool window_fullscreen(GtkWindow* window) { return gdk_state(window) & GDK_WINDOW_STATE_FULLSCREEN; }

std::vector<MonitorArea> list_monitors() {
  std::vector<MonitorArea> out;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return out;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    const double scale = gdk_monitor_get_scale_factor(monitor);
    GdkRectangle frame{}, work{};
    gdk_monitor_get_geometry(monitor, &frame);
    gdk_monitor_get_workarea(monitor, &work);
    out.push_back({physical(frame, scale), physical(work, scale)});
  }
  return out;
}

void move_outer(GtkWindow* window, std::int32_t x, std::int32_t y) {
  // The default gravity places the window manager's frame at the point.
  const double scale = window_scale(window);
  gtk_window_move(window, to_logical(x, scale), to_logical(y, scale));
}

void note_main_window_state(GdkWindowState state) {
  if (state & GDK_WINDOW_STATE_MAXIMIZED) maximize_pending = false;
  if (!(state & GDK_WINDOW_STATE_FULLSCREEN)) windowed_maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
}

bool settle_main_window(GtkWindow* window) {
  if (maximize_when_framed) {
    if (!framed_outer(window) && --settle_events >= 0) return true;
    maximize_when_framed = false;
    remember_main_window_rect(window);
    maximize_pending = true;
    gtk_window_maximize(window);
    return true;
  }
  if (!settle_target) return false;
  const WindowRect target = *settle_target;
  const auto outer = framed_outer(window);
  const auto inner = inner_area(window);
  const bool reached = outer && outer->w == target.w && outer->h == target.h;
  const auto give_up = [&] {
    settle_target.reset();
    return false;
  };
  if (reached) {
    if (outer->x != target.x || outer->y != target.y) move_outer(window, target.x, target.y);
    return give_up();
  }
  // No reading while the frame is being built: the events that finish it
  // come next, so this one is not a reason to stop.
  if (!outer || !inner) return --settle_events < 0 ? give_up() : true;
  if (window_maximized(window) || --settle_events < 0) return give_up();
  const WindowRect wanted{
      0, 0,
      static_cast<std::uint32_t>(std::max<std::int64_t>(1, std::int64_t{inner->w} + target.w - outer->w)),
      static_cast<std::uint32_t>(std::max<std::int64_t>(1, std::int64_t{inner->h} + target.h - outer->h))};
  // The server already gave the size last asked for and the frame is still
  // not there (a minimum size, a window manager's rule): an attempt spent.
  if (settle_asked && inner->w == settle_asked->w && inner->h == settle_asked->h && --settle_attempts <= 0)
    return give_up();
  if (!settle_asked || wanted != *settle_asked) {
    settle_asked = wanted;
    const double scale = window_scale(window);
    gtk_window_resize(window, std::max(1, to_logical(wanted.w, scale)),
                      std::max(1, to_logical(wanted.h, scale)));
    move_outer(window, target.x, target.y);
  }
  return true;
}

void remember_main_window_rect(GtkWindow* window) {
  if (maximize_pending || settle_target) return;
  if (window_maximized(window) || window_fullscreen(window) || window_minimized(window)) return;
  const auto frame = framed_outer(window);
  if (!frame || frame->w == 0 || frame->h == 0) return;
  set_rect(*frame);
}

void save_main_window_state(GtkWindow* window) {
  remember_main_window_rect(window);
  const bool maximized = maximize_pending || (fullscreen_windows.contains(window) || window_fullscreen(window)
                                                  ? windowed_maximized.value_or(window_maximized(window))
                                                  : window_maximized(window));
  (void)write_window_state(window_state_file_path(), [maximized]() -> std::optional<SavedWindowState> {
    const auto rect = current_rect();
    if (!rect) return std::nullopt;
    return SavedWindowState{*rect, maximized};
  });
}

// One attempt: answers false when there is nothing more to do.
bool set_outer_size_step(GtkWindow* window, std::uint32_t width, std::uint32_t height) {
  {
    // Until the frame is known the window is sized as if it had none; the
    // settling after a restore adds the frame once the manager has made it.
    const auto outer = frame_known(window) ? outer_frame(window) : inner_area(window);
    const auto inner = inner_area(window);
    if (!outer || !inner) return false;
    if (outer->w == width && outer->h == height) return false;
    const std::int64_t w = std::max<std::int64_t>(1, std::int64_t{inner->w} + width - outer->w);
    const std::int64_t h = std::max<std::int64_t>(1, std::int64_t{inner->h} + height - outer->h);
    const double scale = window_scale(window);
    gtk_window_resize(window, std::max(1, to_logical(w, scale)), std::max(1, to_logical(h, scale)));
  }
  return true;
}

void set_outer_size(GtkWindow* window, std::uint32_t width, std::uint32_t height) {
  // The readings come from the server and the resize reaches it later:
  // repeating with the same readings asks for the same size again.
  for (int attempt = 0; attempt < 3; ++attempt)
    if (!set_outer_size_step(window, width, height)) return;
}

void show_main_window(Shell& shell) {
  AppWindow* main = shell.find_window("main");
  if (!main) return;
  GtkWindow* window = main->window;
  if (!main_window_restored.exchange(true)) {
    gtk_window_unfullscreen(window);
    fullscreen_windows.erase(window);
    const auto saved = read_window_state(window_state_file_path());
    const auto monitors = list_monitors();
    if (saved && saved_rect_usable(saved->rect, monitors)) {
      const WindowRect fitted = fit_to_work_area(saved->rect, list_monitors());
      // The frame's size is only known once the window exists.
      gtk_widget_realize(GTK_WIDGET(window));
      move_outer(window, fitted.x, fitted.y);
      set_outer_size(window, fitted.w, fitted.h);
      move_outer(window, fitted.x, fitted.y);
      set_rect(fitted);
      if (saved->maximized) {
        maximize_pending = true;
        gtk_window_maximize(window);
      }
    } else {
      GdkDisplay* display = gdk_display_get_default();
      if (GdkMonitor* primary = display ? gdk_display_get_primary_monitor(display) : nullptr) {
        GdkRectangle frame{};
        gdk_monitor_get_geometry(primary, &frame);
        gtk_window_move(window, frame.x, frame.y);
      }
      gtk_widget_realize(GTK_WIDGET(window));
      if (manager_names_frames(gtk_widget_get_window(GTK_WIDGET(window)))) {
        maximize_when_framed = true;
        settle_events = 50;
        g_signal_connect(window, "map-event", G_CALLBACK(settle_on_map), nullptr);
      } else {
        maximize_pending = true;
        gtk_window_maximize(window);
      }
    }
    gtk_widget_show_all(GTK_WIDGET(window));
    if (const auto rect = current_rect(); rect && !window_maximized(window)) {
      set_outer_size(window, rect->w, rect->h);
      // Settled again once framed, on the window's first appearance and the
      // moves and resizes that follow.
      settle_target = rect;
      settle_asked.reset();
      settle_attempts = 3;
      settle_events = 50;
      g_signal_connect(window, "map-event", G_CALLBACK(settle_on_map), nullptr);
    }
  }
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

bool app_quitting() { return quitting.load(); }

void quit_app(Shell& shell) {
  quitting.store(true);
  // Turns first: a turn waiting on a card whose window is about to go, or on
  // a model that holds its stream, would otherwise hold the runtime's
  // teardown for ever.
  if (AppState* state = shell.state()) {
    state->quitting.request_stop();
    cancel_all_turns(*state);
  }
  // From a task (a switch of the library's place): the windows belong to
  // the event loop, so the rest runs there.
  if (!g_main_context_is_owner(g_main_context_default())) {
    post_to_main_thread([&shell] { quit_app(shell); });
    return;
  }
  // The browser view goes first: the main window, its parent, outlives this
  // function, and the view's page must not go on running while the rest
  // of the run is put away.
  close_browser_view();
  // Its page's file goes with it.
  close_print_window();
  destroy_labelled(shell, [](const std::string& label) { return label.starts_with("popup-"); });
  if (const auto widgets = shell.desktop_widgets()) {
    save_desktop_widgets(*widgets, desktop_widgets_file_path());
    destroy_labelled(shell, [](const std::string& label) { return label.starts_with("deskwidget-"); });
  }
  forget_instance_file();
  destroy_labelled(shell, [](const std::string& label) { return label == "prompts"; });
  if (AppWindow* main = shell.find_window("main")) save_main_window_state(main->window);
  destroy_labelled(shell, [](const std::string& label) { return label == "debug"; });
  if (gtk_main_level() > 0) {
    gtk_main_quit();
  } else {
    // No loop left to end: nothing else will tidy up.
    _exit(0);
  }
}

bool toggle_fullscreen(GtkWindow* window) {
  const bool now = !fullscreen_windows.contains(window);
  if (now) {
    fullscreen_windows.insert(window);
    gtk_window_fullscreen(window);
  } else {
    fullscreen_windows.erase(window);
    gtk_window_unfullscreen(window);
  }
  return now;
}

void forget_fullscreen(GtkWindow* window) { fullscreen_windows.erase(window); }

void note_fullscreen(GtkWindow* window, bool on) {
  if (on)
    fullscreen_windows.insert(window);
  else
    fullscreen_windows.erase(window);
}

void register_main_window_commands(Shell& shell) {
  shell.dispatcher().add("quit", [&shell](CommandContext&) -> CommandResult {
    // Answered first: the page hears back before the loop ends.
    shell.runtime().post_main([&shell] { quit_app(shell); });
    return nullptr;
  });
  shell.dispatcher().add("toggle_fullscreen", [&shell](CommandContext& ctx) -> CommandResult {
    AppWindow* caller = shell.find_window(ctx.call.window);
    if (!caller) return fail("The call does not come from a window.");
    const bool on = toggle_fullscreen(caller->window);
    // Out of full screen the window manager maximizes the window again in its
    // own time; until it says so, the window counts as maximized.
    if (!on && caller->label == "main" && windowed_maximized.value_or(false)) maximize_pending = true;
    return on;
  });
}

void quit_on_signals(Shell& shell) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        +[](gpointer data) -> gboolean {
          quit_app(*static_cast<Shell*>(data));
          return G_SOURCE_CONTINUE;
        },
        &shell);
  }
}

}  // namespace doskel::app
