#include "app/shell/app_windows.hpp"

#include <gtk/gtk.h>

#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/shell/desktop_widget_windows.hpp"
#include "app/shell/shell_state.hpp"
#include "app/desktop/widgets/desktop_widgets.hpp"
#include "app/desktop/windows/app_window_rects.hpp"
#include "base/diagnostics.hpp"
#include "base/try.hpp"

namespace doskel::app {

Result<void> open_app_window(Shell& shell, std::int64_t app_id) {
  const auto widgets = shell.desktop_widgets();
  if (!widgets) return fail("Doskel is still starting.");
  if (const auto label = widgets->find_widget_label(app_id, true)) return focus_widget_window(shell, *label);
  // The title, the icon and the remembered place come from the library and
  // from files, so they are read on the blocking pool; the window opens on
  // the main thread once they are there.
  shell.runtime().post_blocking([&shell, app_id] {
    WidgetWindowLook look = read_widget_window_look(shell.state(), app_id, true);
    // The opener drops a remembered place that no monitor shows any more.
    std::optional<WindowRect> rect = app_window_rects().find(app_id);
    shell.runtime().post_main([&shell, app_id, look = std::move(look), rect] {
      const auto widgets = shell.desktop_widgets();
      if (!widgets) return;
      // A second open of the same app may have got here first.
      if (const auto label = widgets->find_widget_label(app_id, true)) {
        (void)focus_widget_window(shell, *label);
        return;
      }
      // The caller was answered before the read; a window that cannot be
      // opened now is at least recorded instead of vanishing.
      if (const auto label = open_desktop_widget_window(shell, app_id, look, rect, false, true))
        (void)focus_widget_window(shell, *label);
      else
        log_line("An app window could not be opened: " + label.error().message);
    });
  });
  return {};
}

namespace {

// The open window of the app's app window, if any.
AppWindow* app_window_of(Shell& shell, std::int64_t app_id) {
  const auto widgets = shell.desktop_widgets();
  const auto label = widgets ? widgets->find_widget_label(app_id, true) : std::nullopt;
  return label ? shell.find_window(*label) : nullptr;
}

std::optional<std::int64_t> app_argument(const CommandCall& call) {
  const auto& args = *call.args;
  if (!args.is_object() || !args.contains("app") || !args["app"].is_number_integer()) return std::nullopt;
  return args["app"].get<std::int64_t>();
}

}  // namespace

void add_app_window_test_commands(Shell& shell) {
  shell.dispatcher().add_automation(
      "automation_app_windows", CommandKind::Sync,
      [&shell](const CommandCall&) -> CommandResult {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        const auto widgets = shell.desktop_widgets();
        if (!widgets) return list;
        for (const std::string& label : widgets->labels()) {
          const auto record = widgets->find_widget(label);
          AppWindow* open = shell.find_window(label);
          if (!record || !record->app_window || !open) continue;
          list.push_back({{"label", label},
                          {"app", record->app_id},
                          {"title", gtk_window_get_title(open->window)},
                          {"decorated", gtk_window_get_decorated(open->window) == TRUE},
                          {"icon", gtk_window_get_icon(open->window) != nullptr}});
        }
        return list;
      },
      RunsOn::Main);
  shell.dispatcher().add_automation(
      "automation_close_app_window", CommandKind::Sync,
      [&shell](const CommandCall& call) -> CommandResult {
        const auto app = app_argument(call);
        AppWindow* open = app ? app_window_of(shell, *app) : nullptr;
        if (!open) return std::unexpected(std::string("no window of that app"));
        // As the window manager's close button asks it.
        gtk_window_close(open->window);
        return nullptr;
      },
      RunsOn::Main);
  shell.dispatcher().add_automation(
      "automation_move_app_window", CommandKind::Sync,
      [&shell](const CommandCall& call) -> CommandResult {
        const auto app = app_argument(call);
        if (!app) return std::unexpected(std::string("an app id is needed"));
        AppWindow* open = app_window_of(shell, *app);
        if (!open) return std::unexpected(std::string("no window of that app"));
        const auto& args = *call.args;
        gtk_window_move(open->window, args.value("x", 0), args.value("y", 0));
        return nullptr;
      },
      RunsOn::Main);
}

}  // namespace doskel::app
