// Taking a widget out of the registry with what ran under its task id: the
// part of a removal that needs no window, so the shell only destroys the
// window afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "app/desktop/widgets/desktop_widgets.hpp"

namespace doskel::app {

struct AppState;

// Drops the record with this label; then its waiting approval cards (each
// answered as a denial, "approval://clear" naming them), its session grants,
// its registered pages and its task session. A desktop widget's removal is
// written to `file` at once; app windows are not kept there. The removed
// record, or none when no record had the label.
std::optional<DesktopWidget> drop_desktop_widget(DesktopWidgets& widgets, AppState* state,
                                                 std::string_view label, const std::filesystem::path& file);

// A close request from a widget's window: the same as `drop_desktop_widget`
// until the orderly end has begun (`quitting`). That end has saved every
// widget and destroys their windows; a close arriving meanwhile (a logout
// closing every window) must not take one out of the registry or the file,
// so it drops nothing and answers none.
std::optional<DesktopWidget> drop_widget_on_close_request(DesktopWidgets& widgets, AppState* state,
                                                          std::string_view label,
                                                          const std::filesystem::path& file, bool quitting);

}  // namespace doskel::app
