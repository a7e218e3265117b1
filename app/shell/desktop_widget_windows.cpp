/*
 * Opens, places, records and closes the windows that show a single app on the desktop, either as a
 * frameless widget or as a framed app window, and registers the commands their pages call. A
 * window and its record share one label: opening makes the window, adds the record, then shows it,
 * while removal drops the record first and destroys the window after. GTK work runs on the event
 * loop, and commands on other threads get there through on_main, which waits for the answer. The
 * record set is shared by these paths and written to a file after changes.
 */
#include "app/shell/desktop_widget_windows.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <future>
#include <memory>

#include "app/agent/approval/midi_approval.hpp"
#include "app/agent/turn/turn_control.hpp"
#include "app/midi/midi_sessions.hpp"
#include "app/state/privacy/app_privacy.hpp"
#include "app/platform/settings/bounded_read.hpp"
#include "app/setup/desktop_widget_list.hpp"
#include "app/shell/main_thread.hpp"
#include "app/shell/main_window.hpp"
#include "app/shell/shell_state.hpp"
#include "app/soundfonts/soundfont_current.hpp"
#include "app/speech/listening_commands.hpp"
#include "app/speech/transcription.hpp"
#include "app/speech/voice_synthesis.hpp"
#include "app/speech/voice_lists.hpp"
#include "app/desktop/widgets/desktop_widgets.hpp"
#include "app/commands/desktop_widget_call_commands.hpp"
#include "app/desktop/widgets/widget_moves.hpp"
#include "app/desktop/widgets/widget_removal.hpp"
#include "app/desktop/widgets/widget_sysop.hpp"
#include "app/desktop/windows/app_icon.hpp"
#include "app/desktop/windows/app_window_rects.hpp"
#include "app/desktop/windows/ico_file.hpp"
#include "app/desktop/widgets/widget_moves.hpp"
#include "app/desktop/widgets/widget_removal.hpp"
#include "base/text/ascii.hpp"
#include "app/desktop/widgets/widget_sysop.hpp"
#include "app/desktop/windows/app_icon.hpp"
#include "app/desktop/windows/app_window_rects.hpp"
#include "app/desktop/windows/ico_file.hpp"
#include "base/files/atomic_file.hpp"
#include "base/try.hpp"
#include "core/widget/widget_pages.hpp"
#include "store/store/store.hpp"

namespace doskel::app {
namespace {

constexpr const char* kWidgetPage = "desktop-widget.html";

// GLib counts a thread as owner only while it holds the default context, as it does when running
// the loop.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `work` on the event loop and waits for it; in place when already there.
template <typename F>
auto on_main(F work) -> decltype(work()) {
  // Posting from the loop's own thread and then waiting would deadlock, since the thread that must
  // run the job would be blocked on the future.
  if (on_main_thread()) return work();
  // The promise is shared so that it lives until set_value has returned, even when the waiter has
  // already woken and left this function.
  auto done = std::make_shared<std::promise<decltype(work())>>();
  auto answer = done->get_future();
  post_to_main_thread([done, work = std::move(work)]() mutable {
    if constexpr (std::is_void_v<decltype(work())>) {
      work();
      done->set_value();
    } else {
      done->set_value(work());
    }
  });
  // The caller stays blocked here until the job has run, so `work` may capture the caller's locals
  // by reference, as the commands below do.
  return answer.get();
}

// GDK reports the work area in logical units, and the record keeps physical pixels. At scale 2 a
// work area of 1920 by 1053 at y 27 becomes 3840 by 2106 at y 54. The answer is empty when there
// is no display or it names no primary monitor.
std::optional<PrimaryMonitor> primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor) return std::nullopt;
  const double scale = gdk_monitor_get_scale_factor(monitor);
  GdkRectangle work{};
  gdk_monitor_get_workarea(monitor, &work);
  const auto physical = [scale](int v) { return static_cast<std::int64_t>(std::lround(v * scale)); };
  // Sizes are raised to zero before the unsigned cast; a width of -1 would otherwise turn into
  // 4294967295.
  return PrimaryMonitor{
      scale,
      {static_cast<std::int32_t>(physical(work.x)), static_cast<std::int32_t>(physical(work.y)),
       static_cast<std::uint32_t>(std::max<std::int64_t>(0, physical(work.width))),
       static_cast<std::uint32_t>(std::max<std::int64_t>(0, physical(work.height)))}};
}

// The reverse of the scaling in primary_monitor: 840 physical pixels at scale 2 ask GTK for 420.
// GTK refuses sizes below 1, so a result that rounds to 0 becomes 1.
void set_inner_size(GtkWindow* window, std::uint32_t w, std::uint32_t h) {
  const double scale = window_scale(window);
  gtk_window_resize(window, std::max(1, static_cast<int>(std::lround(w / scale))),
                    std::max(1, static_cast<int>(std::lround(h / scale))));
}

// A desktop widget sits on the desktop: below other windows unless pinned,
// out of the taskbar and pager, on every workspace.
void set_layer(GtkWindow* window, bool pinned, bool app_window) {
  gtk_window_set_keep_above(window, pinned);
  // A plain widget always has one of the two hints on: pinned means above, unpinned means below.
  // An app window only ever gains or loses "above", so unpinned it stacks like an ordinary window
  // instead of sinking to the desktop.
  if (!app_window) gtk_window_set_keep_below(window, !pinned);
}

// Every picture of the icon, so the desktop picks the size it draws.
void apply_app_icon(GtkWindow* window, const std::vector<IcoPicture>& pictures) {
  GList* list = nullptr;
  for (const IcoPicture& p : pictures) {
    // No picture is decoded larger than an icon holds.
    const auto size = png_header_size(p.png);
    // The size comes from the PNG header, so an oversized picture is dropped before any pixels are
    // decoded. One bad picture is skipped and the rest are still used.
    if (!size || size->width > 256 || size->height > 256) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    // A failed write closes the loader by itself, so close is called only after a write that
    // succeeded.
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(p.png.data()),
                                              p.png.size(), nullptr) &&
                      gdk_pixbuf_loader_close(loader, nullptr);
    // The loader owns its pixbuf; the extra reference keeps the picture alive once the loader is
    // released below.
    if (GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr)
      list = g_list_append(list, g_object_ref(pixbuf));
    g_object_unref(loader);
  }
  // The window takes its own references, so the list and ours are freed either way. With no usable
  // picture the window's icon is left untouched.
  if (list) gtk_window_set_icon_list(window, list);
  g_list_free_full(list, g_object_unref);
}

// On the pool of the command that changed the records, never on the main
// thread.
void save_widgets(Shell& shell) {
  if (const auto widgets = shell.desktop_widgets())
    save_desktop_widgets(*widgets, desktop_widgets_file_path());
}

AppState* state_of(Shell& shell) { return shell.state(); }

// Builds the table of functions the widget call commands use. The closures hold the shell by
// reference, so it must outlive them. They look the state up on each call instead of capturing it,
// so the table can be built while the state is still null; calls that need it then answer that
// Doskel is still starting.
std::shared_ptr<WidgetCallServices> shell_services(Shell& shell) {
  auto services = std::make_shared<WidgetCallServices>();
  services->widgets = [&shell] { return shell.desktop_widgets(); };
  services->show_main_window = [&shell] { on_main([&shell] { show_main_window(shell); }); };
  services->emit = [&shell](std::string_view label, std::string_view event,
                            const nlohmann::json& payload) -> Result<void> {
    // Invalid UTF-8 in the payload is replaced, where the default handler would throw. The text is
    // made before the hop, which keeps that work off the event loop when the caller is on another
    // thread.
    const std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return on_main([&]() -> Result<void> {
      // Looking up the window and delivering to it happen in one job on the loop, so the window
      // cannot close between the two.
      if (!shell.find_window(label)) return fail("The window " + std::string(label) + " is not open.");
      shell.deliver_event_to(label, std::string(event), text);
      return {};
    });
  };
  services->exec_widget_call = [&shell](const sysop::SysOp& op, std::uint64_t task) -> Result<ojson> {
    AppState* state = state_of(shell);
    if (!state) return fail("Doskel is still starting.");
    return run_widget_sysop(*state, shell.runtime(), op, task);
  };
  services->voices_status = [&shell]() -> Result<ojson> {
    AppState* state = state_of(shell);
    if (!state) return fail("Doskel is still starting.");
    return voices_list_json(*state);
  };
  services->soundfont_current = [&shell]() -> Result<ojson> {
    AppState* state = state_of(shell);
    if (!state) return fail("Doskel is still starting.");
    return current_soundfont_json(*state, app_soundfont_folder());
  };
  services->speech_status = [&shell]() -> Result<ojson> {
    AppState* state = state_of(shell);
    if (!state) return fail("Doskel is still starting.");
    return speech_status_json(*state, app_speech_folder());
  };
  services->speech_offer = [&shell](std::uint64_t task) -> Result<ojson> {
    AppState* state = state_of(shell);
    if (!state) return fail("Doskel is still starting.");
    // The widget asks as the page it shows now, as for its other grants.
    return offer_listening_model(*state, task, state->pages.newest_page_of(task).value_or(""),
                                 app_speech_folder(), app_voices_folder());
  };
  services->speech_transcribe = [&shell](std::string pcm, std::optional<std::string> lang,
                                         std::optional<std::string> prompt) -> Result<ojson> {
    AppState* state = state_of(shell);
    if (!state) return fail("Doskel is still starting.");
    return transcribe_audio(*state, shell.runtime(), pcm, std::move(lang), std::move(prompt));
  };
  services->voices_say = [&shell](std::string voice, std::string text,
                                  std::optional<float> speed) -> Result<ojson> {
    AppState* state = state_of(shell);
    if (!state) return fail("Doskel is still starting.");
    return speak_text(*state, shell.runtime(), std::move(voice), std::move(text), speed);
  };
  services->midi_run = [&shell](std::uint64_t task, std::string_view client, std::string_view label,
                                std::string_view method, const nlohmann::json& args) -> Result<ojson> {
    AppState* state = state_of(shell);
    if (!state || !state->midi) return fail("Doskel is still starting.");
    // The widget asks as the page it shows now, as for its other grants.
    std::string page = state->pages.newest_page_of(task).value_or("");
    // The approval is built afresh for each call from the task and its newest page, so a page
    // change is seen by the next call.
    return midi_run_method(state->midi, page_midi_approval(*state, task, std::move(page)), client, label,
                           method, args);
  };
  services->midi_release = [&shell](std::string_view client) {
    if (AppState* state = state_of(shell); state && state->midi) midi_release_client(*state->midi, client);
  };
  services->privacy_scrub = app_privacy_scrub;
  services->privacy_log = app_privacy_log;
  services->privacy_reveal = app_privacy_reveal;
  return services;
}

}  // namespace

// Gathers what a window shows before it is opened. A plain widget gets a fixed title and touches
// neither store nor disk. An app window may read both, and each failure keeps its default: a
// missing app or a title of only spaces leaves "Doskel", and an absent or unreadable icon file
// leaves the picture list empty. The blank test trims, but a title that passes is used untrimmed.
WidgetWindowLook read_widget_window_look(AppState* state, std::int64_t app_id, bool app_window) {
  if (!app_window) return {"Doskel widget", {}};
  WidgetWindowLook look{"Doskel", {}};
  if (state && state->store)
    if (auto app = state->store->get(app_id); app && *app && !trim_ascii_space((*app)->title).empty())
      look.title = (*app)->title;
  // The icon file "apps/<id>.ico", when it is there and reads as our ICO.
  if (const auto bytes = read_small_regular_file(app_icon_path(app_id), kMaxIconFileBytes); bytes && *bytes)
    if (auto pictures = read_ico(**bytes)) look.icon = std::move(*pictures);
  return look;
}

// Must run on the event loop. Opens the window, sets its hints, places it, records it and only
// then shows it. It does not save the file; the caller does that, off the main thread. Returns the
// new label.
Result<std::string> open_desktop_widget_window(Shell& shell, std::int64_t app_id,
                                               const WidgetWindowLook& look,
                                               const std::optional<WindowRect>& rect, bool pinned,
                                               bool app_window) {
  const auto widgets = shell.desktop_widgets();
  if (!widgets) return fail("Doskel is still starting.");
  // One number yields both names of the widget: 3 gives the label "deskwidget-3" and the task id
  // kWidgetTaskBase + 3, so the two stay in step.
  const std::uint32_t n = next_desktop_widget_number();
  WindowSpec spec;
  spec.label = "deskwidget-" + std::to_string(n);
  spec.page = kWidgetPage;
  spec.title = look.title;
  // This size, in logical units, stands only when no placement is found below.
  spec.width = 420;
  spec.height = 600;
  spec.min_width = 160;
  spec.min_height = 120;
  AppWindow& opened = shell.open_window(spec);
  GtkWindow* window = opened.window;
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, app_window);
  if (app_window) {
    apply_app_icon(window, look.icon);
  } else {
    // Set before the window is shown, so the window manager already knows them when it first maps
    // the window.
    gtk_window_set_skip_taskbar_hint(window, TRUE);
    gtk_window_set_skip_pager_hint(window, TRUE);
    gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_UTILITY);
    gtk_window_stick(window);
  }
  set_layer(window, pinned, app_window);

  const auto monitors = list_monitors();
  // The count is taken before this window's record is added, so the first one passes 0.
  const auto placed = desktop_widget_place(rect, monitors, primary_monitor(), widgets->count());
  if (placed) {
    // Realizing creates the underlying GDK window without showing it, so it can be moved before it
    // first appears.
    gtk_widget_realize(GTK_WIDGET(window));
    move_outer(window, placed->x, placed->y);
    set_inner_size(window, placed->w, placed->h);
  }

  DesktopWidget record;
  record.label = spec.label;
  // Each window gets its own random key; desktop_widget_open_in_app checks it together with the
  // window's label.
  record.key = core::random_page_id();
  record.app_id = app_id;
  record.task_id = kWidgetTaskBase + n;
  record.position = placed;
  record.pinned = pinned;
  record.app_window = app_window;
  // The record is in place before control returns to the event loop, so later work there finds the
  // window and its record together.
  widgets->add(std::move(record));

  gtk_widget_show_all(GTK_WIDGET(window));
  return spec.label;
}

namespace {

// After the record went: the window, and with the last app window the
// program unless the main window is shown.
void close_removed_widget(Shell& shell, const std::string& label, const DesktopWidget& removed,
                          const DesktopWidgets& widgets) {
  // The window may already be gone when the person closed it, and then there is nothing to
  // destroy.
  if (AppWindow* window = shell.find_window(label)) gtk_widget_destroy(GTK_WIDGET(window->window));
  // The record must have been dropped before this check, or the window being closed would still
  // count. Removing a plain widget never ends the program.
  if (!removed.app_window || !widgets.widget_windows_empty()) return;
  AppWindow* main = shell.find_window("main");
  // A main window that exists but is hidden does not keep the program running.
  if (main && gtk_widget_get_visible(GTK_WIDGET(main->window))) return;
  quit_app(shell);
}

}  // namespace

// Drops the record on the calling thread, then closes the window on the event loop and waits for
// that. When no record comes back, the window is left alone.
void remove_desktop_widget(Shell& shell, const std::string& label) {
  const auto widgets = shell.desktop_widgets();
  if (!widgets) return;
  if (const auto removed = drop_desktop_widget(*widgets, state_of(shell), label, desktop_widgets_file_path()))
    on_main([&] { close_removed_widget(shell, label, *removed, *widgets); });
}

Result<void> focus_widget_window(Shell& shell, const std::string& label) {
  AppWindow* window = shell.find_window(label);
  if (!window) return fail("The widget closed.");
  gtk_window_deiconify(window->window);
  gtk_window_present(window->window);
  return {};
}

// Takes the new place of a window after it moved or changed size. Must run on the event loop,
// since it reads GTK windows.
void desktop_widget_moved(Shell& shell, const std::string& label) {
  AppWindow* window = shell.find_window(label);
  const auto widgets = shell.desktop_widgets();
  if (!window || !widgets) return;
  const auto outer = outer_frame(window->window);
  const auto inner = inner_area(window->window);
  // A minimized or empty window has no useful place, so the last good one is kept.
  if (!outer || !inner || inner->w == 0 || inner->h == 0 || window_minimized(window->window)) return;
  // Outer position goes with inner size because opening restores them with move_outer and
  // set_inner_size. With a title bar 30 high, storing the outer height 630 for a 600 high page
  // would make the window grow by 30 at each reopening.
  const WindowRect rect{outer->x, outer->y, inner->w, inner->h};
  // The save is passed as a closure together with a way to run it on the blocking pool, so that
  // the file need not be written on the main thread.
  widget_window_moved(
      *widgets, app_window_rects(), label, rect,
      [widgets] { save_desktop_widgets(*widgets, desktop_widgets_file_path()); }, {},
      [runtime = &shell.runtime()](std::function<void()> job) { runtime->post_blocking(std::move(job)); });
}

void desktop_widget_close_requested(Shell& shell, const std::string& label) {
  const auto widgets = shell.desktop_widgets();
  if (!widgets) return;
  // The record and the file go on the blocking pool; the window itself
  // closes now, and with the last app window the program after the record.
  shell.runtime().post_blocking([&shell, widgets, label, quitting = app_quitting()] {
    const auto removed =
        drop_widget_on_close_request(*widgets, state_of(shell), label, desktop_widgets_file_path(), quitting);
    if (!removed) return;
    // Back to the main thread for the GTK calls. The removed record is copied into the job, since
    // nothing waits for it and the local here will be gone.
    shell.runtime().post_main([&shell, widgets, label, removed = *removed] {
      close_removed_widget(shell, label, removed, *widgets);
    });
  });
}

// Releases the MIDI client named after the label, whichever way the window was closed. Does
// nothing while there is no state or MIDI.
void desktop_widget_destroyed(Shell& shell, const std::string& label) {
  if (AppState* state = state_of(shell); state && state->midi)
    midi_release_client(*state->midi, midi_widget_client(label));
}

// Adds the commands to the dispatcher. They keep a reference to the shell, which must outlive
// them.
void register_desktop_widget_commands(Shell& shell) {
  Dispatcher& dispatcher = shell.dispatcher();
  register_widget_call_commands(dispatcher, shell_services(shell));

  dispatcher.add("desktop_widget_add", args(arg<std::uint64_t>("task")),
                 [&shell](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   TRY(app_id, require_current_app(ctx.state, task));
                   const WidgetWindowLook look = read_widget_window_look(&ctx.state, app_id, false);
                   bool added = false;
                   // Searching and opening are one job on the loop, so of two requests for the
                   // same app at once, the second finds the first one's record and only focuses
                   // its window.
                   const auto shown = on_main([&]() -> Result<void> {
                     const auto widgets = shell.desktop_widgets();
                     if (!widgets) return fail("Doskel is still starting.");
                     if (const auto open = widgets->find_widget_label(app_id, false))
                       return focus_widget_window(shell, *open);
                     TRY(label, open_desktop_widget_window(shell, app_id, look, std::nullopt, false, false));
                     added = true;
                     return focus_widget_window(shell, label);
                   });
                   // Saved before the error is looked at: if focusing fails after opening, the
                   // window and its record still exist. A window that was merely focused changes
                   // nothing to save.
                   if (added) save_widgets(shell);
                   if (!shown) return std::unexpected(shown.error());
                   return nullptr;
                 });

  dispatcher.add("desktop_widget_pin", args(arg<std::string>("key"), arg<bool>("pinned")),
                 [&shell](CommandContext& ctx, std::string, bool pinned) -> CommandResult {
                   const auto widgets = shell.desktop_widgets();
                   if (!widgets) return fail("The widget closed.");
                   const auto record = widgets->find_widget(ctx.call.window);
                   // A missing window ends the command here, before the record or the file
                   // changes. Without a record the window is layered as a plain widget.
                   TRY_VOID(on_main([&]() -> Result<void> {
                     AppWindow* window = shell.find_window(ctx.call.window);
                     if (!window) return fail("The widget closed.");
                     set_layer(window->window, pinned, record && record->app_window);
                     return {};
                   }));
                   widgets->set_pinned(ctx.call.window, pinned);
                   save_widgets(shell);
                   return nullptr;
                 });

  dispatcher.add("desktop_widget_remove", args(arg<std::string>("key")),
                 [&shell](CommandContext& ctx, std::string) -> CommandResult {
                   remove_desktop_widget(shell, ctx.call.window);
                   return nullptr;
                 });

  dispatcher.add("desktop_widget_show_main", [&shell](CommandContext&) -> CommandResult {
    show_main_window(shell);
    // Focus goes to the web view itself, so that typing reaches the page.
    if (AppWindow* main = shell.find_window("main")) gtk_widget_grab_focus(GTK_WIDGET(main->view));
    return nullptr;
  });

  dispatcher.add("desktop_widget_open_in_app", args(arg<std::string>("key")),
                 [&shell](CommandContext& ctx, std::string key) -> CommandResult {
                   const auto widgets = shell.desktop_widgets();
                   if (!widgets) return fail("unauthorized");
                   // The app id comes from the record that matches the calling window and key, not
                   // from the page, so a widget can open only its own app.
                   TRY(who, widgets->check_widget_key(ctx.call.window, key));
                   return on_main([&shell, app_id = who.app_id]() -> CommandResult {
                     show_main_window(shell);
                     if (!shell.find_window("main")) return fail("The main window is not open.");
                     // The payload is JSON text, and a plain number already is that: app 42 is
                     // sent as 42.
                     shell.deliver_event_to("main", "deskwidget://open", std::to_string(app_id));
                     return nullptr;
                   });
                 });

  // The frameless widget's title strip: WebKitGTK has no drag region, so
  // the host page asks for the window manager's move while the button is down.
  dispatcher.add("desktop_widget_drag", args(arg<std::string>("key")),
                 [&shell](CommandContext& ctx, std::string) -> CommandResult {
                   AppWindow* window = shell.find_window(ctx.call.window);
                   if (!window) return fail("The widget closed.");
                   GdkDisplay* display = gdk_display_get_default();
                   GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
                   GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
                   if (!pointer) return fail("No pointer to drag with.");
                   int x = 0, y = 0;
                   // The move needs the pointer in root coordinates, which this call gives, not
                   // relative to the window.
                   gdk_device_get_position(pointer, nullptr, &x, &y);
                   // Button 1 is the primary button. The command has no input event to take a time
                   // from, hence GDK_CURRENT_TIME.
                   gtk_window_begin_move_drag(window->window, 1, x, y, GDK_CURRENT_TIME);
                   return nullptr;
                 });
}

}  // namespace doskel::app
