// The windows of desktop widgets (and, with the flag, app windows): built,
// placed, registered and shown; removed with what ran under their task id.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/windows/window_geometry.hpp"
#include "base/error.hpp"

namespace doskel::app {

class Shell;

// Answers the new window's label.
Result<std::string> open_desktop_widget_window(Shell& shell, std::int64_t app_id,
                                               const std::optional<WindowRect>& rect, bool pinned,
                                               bool app_window);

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
