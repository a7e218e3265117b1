// A widget window that moved or was resized: where its place is kept.
#pragma once

#include <functional>
#include <string_view>

#include "app/desktop/widgets/desktop_widgets.hpp"
#include "app/desktop/windows/app_window_rects.hpp"
#include "app/desktop/windows/window_geometry.hpp"

namespace doskel::app {

// The record with this label takes the place. An app window's place is kept
// per app in `app_rects`, apart from the widgets' file; a desktop widget's
// is written by `save` once the moves pause, so a burst of moves writes
// once (`wait` and `run` as for `DesktopWidgets::save_later`). Answers
// whether this move scheduled the widgets' write.
bool widget_window_moved(DesktopWidgets& widgets, AppWindowRects& app_rects, std::string_view label,
                         const WindowRect& rect, std::function<void()> save, std::function<void()> wait = {},
                         DesktopWidgets::Runner run = {});

}  // namespace doskel::app
