// The main window's place from one run to the next, and the one orderly end
// of the program. Main thread only, unless a function says otherwise.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "app/desktop/windows/window_geometry.hpp"

namespace doskel::app {

class Shell;

// Readings of a window in physical pixels (GTK's logical pixels times the
// monitor's scale); none when the window has no native window yet.
double window_scale(GtkWindow* window);
std::optional<WindowRect> outer_frame(GtkWindow* window);
std::optional<WindowRect> inner_area(GtkWindow* window);
bool window_maximized(GtkWindow* window);
bool window_minimized(GtkWindow* window);
bool window_fullscreen(GtkWindow* window);
std::vector<MonitorArea> list_monitors();
void move_outer(GtkWindow* window, std::int32_t x, std::int32_t y);

void remember_main_window_rect(GtkWindow* window);
// The main window's state as the window manager reports it.
void note_main_window_state(GdkWindowState state);
void save_main_window_state(GtkWindow* window);
void set_outer_size(GtkWindow* window, std::uint32_t width, std::uint32_t height);
bool set_outer_size_step(GtkWindow* window, std::uint32_t width, std::uint32_t height);
// After a restore: brings the framed window to the restored rectangle, one
// attempt per move or resize the window manager reports; true while it is
// still on the way (those moves are not the person's).
bool settle_main_window(GtkWindow* window);
void show_main_window(Shell& shell);

// Closes the side windows, saves the widgets and the main window's place,
// removes this run's "instance.json" and ends the event loop with code 0.
// Any thread: called off the event loop, the work is handed to it.
void quit_app(Shell& shell);
// Any thread: true once the orderly end has begun.
bool app_quitting();

// Answers the new full-screen state of the window.
bool toggle_fullscreen(GtkWindow* window);
// A destroyed window is no longer in full screen.
void forget_fullscreen(GtkWindow* window);
// Full screen changed by the window manager (or the person through it).
void note_fullscreen(GtkWindow* window, bool on);

// The `quit` and `toggle_fullscreen` commands.
void register_main_window_commands(Shell& shell);

// SIGTERM, SIGINT and SIGHUP end the run through `quit_app`, so a logout or
// a kill keeps the window and widget state.
void quit_on_signals(Shell& shell);

}  // namespace doskel::app
