#include "app/shell/desktop_services.hpp"

#include <libnotify/notify.h>

#include "app/shell/popups.hpp"
#include "app/shell/shell_state.hpp"
#include "app/shell/tray.hpp"

namespace doskel::app {
namespace {

Result<void> show_notification(const std::string& title, const std::string& body) {
  if (!notify_is_initted() && !notify_init("Doskel"))
    return fail("the notification service cannot be reached");
  NotifyNotification* note = notify_notification_new(title.c_str(), body.c_str(), nullptr);
  GError* error = nullptr;
  const bool shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (shown) return {};
  std::string text = error ? error->message : "the notification could not be shown";
  if (error) g_error_free(error);
  return fail(text);
}

}  // namespace

void register_desktop_services(Shell& shell, std::function<Tray*()> tray) {
  // The person is looking at the window that asks: nothing to tell them.
  // A window that cannot be found cannot say where the focus is, and is
  // not interrupted either.
  shell.dispatcher().add(
      "notify_turn_end", args(arg<std::string>("title"), arg<std::string>("body")),
      [&shell](CommandContext& ctx, const std::string& title, const std::string& body) -> CommandResult {
        AppWindow* window = shell.find_window(ctx.call.window);
        if (!window || gtk_window_is_active(window->window)) return nullptr;
        if (auto shown = show_notification(title, body); !shown) return std::unexpected(shown.error());
        return nullptr;
      });
  // The same rule for new things in the inbox, but the answer says whether
  // the person was told, so the window can say it itself when not.
  shell.dispatcher().add(
      "notify_inbox", args(arg<std::string>("title"), arg<std::string>("body")),
      [&shell](CommandContext& ctx, const std::string& title, const std::string& body) -> CommandResult {
        AppWindow* window = shell.find_window(ctx.call.window);
        if (!window || gtk_window_is_active(window->window)) return false;
        if (auto shown = show_notification(title, body); !shown) return std::unexpected(shown.error());
        return true;
      });

  shell.dispatcher().add(
      "set_tray_labels", args(arg<std::string>("show"), arg<std::string>("quit")),
      [tray](CommandContext&, const std::string& show, const std::string& quit) -> CommandResult {
        if (Tray* menu = tray()) menu->set_labels({show, quit});
        return nullptr;
      });

  if (!shell.options().automation) return;
  // What the end-to-end tests cannot see through the web driver.
  shell.dispatcher().add_automation(
      "automation_tray_labels", CommandKind::Sync,
      [tray](const CommandCall&) -> CommandResult {
        Tray* menu = tray();
        return menu ? nlohmann::ordered_json(menu->labels()) : nlohmann::ordered_json(nullptr);
      },
      RunsOn::Main);
  shell.dispatcher().add_automation(
      "automation_popup_labels", CommandKind::Sync,
      [](const CommandCall&) -> CommandResult { return nlohmann::ordered_json(open_popup_labels()); },
      RunsOn::Main);
  shell.dispatcher().add_automation(
      "automation_popups", CommandKind::Sync,
      [](const CommandCall&) -> CommandResult {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const PopupFacts& p : open_popups())
          list.push_back({{"label", p.label},
                          {"title", p.title},
                          {"width", p.width},
                          {"height", p.height},
                          {"parent_title", p.parent_title},
                          {"parent_width", p.parent_width},
                          {"parent_height", p.parent_height}});
        return list;
      },
      RunsOn::Main);
}

}  // namespace doskel::app
