// The windows of desktop widgets (and, with the flag, app windows): built,
// placed, registered and shown; removed with what ran under their task id.
// Main thread only, except where a function says otherwise: what a window
// reads from the library or a file is read on a pool before it opens, and
// the widgets file is written from the blocking pool.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop/windows/ico_file.hpp"
#include "app/desktop/windows/window_geometry.hpp"
#include "base/error.hpp"

namespace doskel::app {

class Shell;
struct AppState;

// What a window shows of its app: its title and the pictures of its icon.
struct WidgetWindowLook {
  std::string title;
  std::vector<IcoPicture> icon;
};

// An app window's title is the app's (from the library) and its icon the
// file "apps/<id>.ico"; a desktop widget's are fixed and read nothing.
// Blocking for an app window: call it on a pool.
WidgetWindowLook read_widget_window_look(AppState* state, std::int64_t app_id, bool app_window);

// Answers the new window's label.
Result<std::string> open_desktop_widget_window(Shell& shell, std::int64_t app_id,
                                               const WidgetWindowLook& look,
                                               const std::optional<WindowRect>& rect, bool pinned,
                                               bool app_window);

// Drops the widget's record (writing the widgets file) and what ran under
// its task, then closes its window on the main thread and waits for that.
// On a pool, never on the main thread.
void remove_desktop_widget(Shell& shell, const std::string& label);

// Un-minimizes the window and gives it the focus; "The widget closed." when
// it is gone.
Result<void> focus_widget_window(Shell& shell, const std::string& label);

// The window events of a "deskwidget-" window.
void desktop_widget_moved(Shell& shell, const std::string& label);
// The close always goes ahead; the record goes with it unless the orderly
// end has begun.
void desktop_widget_close_requested(Shell& shell, const std::string& label);
void desktop_widget_destroyed(Shell& shell, const std::string& label);

// The desktop-widget commands, the method calls among them.
void register_desktop_widget_commands(Shell& shell);

}  // namespace doskel::app
