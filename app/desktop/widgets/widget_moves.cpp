#include "app/desktop/widgets/widget_moves.hpp"

#include <utility>

namespace doskel::app {

bool widget_window_moved(DesktopWidgets& widgets, AppWindowRects& app_rects, std::string_view label,
                         const WindowRect& rect, std::function<void()> save, std::function<void()> wait,
                         DesktopWidgets::Runner run) {
  const auto record = widgets.set_position(label, rect);
  if (record && record->app_window) {
    app_rects.remember(record->app_id, rect);
    return false;
  }
  return widgets.save_later(std::move(save), std::move(wait), std::move(run));
}

}  // namespace doskel::app
