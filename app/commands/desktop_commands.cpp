#include "app/commands/desktop_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/library/library_switch.hpp"
#include "app/platform/launch/link_opener.hpp"
#include "app/platform/launch/autostart.hpp"

namespace doskel::app {

void register_desktop_commands(Dispatcher& dispatcher, DesktopCommandHooks hooks) {
  dispatcher.add("open_link", args(arg<std::string>("url")),
                 [](CommandContext&, const std::string& url) -> CommandResult {
                   if (auto opened = open_typed_link(url); !opened) return std::unexpected(opened.error());
                   return nullptr;
                 });

  dispatcher.add("open_in_system_browser", args(arg<std::string>("url")),
                 [](CommandContext&, const std::string& url) -> CommandResult {
                   if (auto opened = open_in_browser(url); !opened) return std::unexpected(opened.error());
                   return nullptr;
                 });
  dispatcher.add("open_email", args(arg<std::string>("url")),
                 [](CommandContext&, const std::string& url) -> CommandResult {
                   if (auto opened = open_in_mail_app(url); !opened) return std::unexpected(opened.error());
                   return nullptr;
                 });

  // The front end draws its own menus and symbols here: there is no native
  // menu bar to open and no system symbol set to draw from.
  dispatcher.add("open_menu", args(arg<std::string>("key")),
                 [](CommandContext&, const std::string&) -> CommandResult { return nullptr; });
  dispatcher.add("sf_symbol", args(arg<std::string>("name")),
                 [](CommandContext&, const std::string&) -> CommandResult { return nullptr; });

  dispatcher.add("get_run_at_startup", [](CommandContext&) -> CommandResult { return autostart_enabled(); });
  dispatcher.add("set_run_at_startup", args(arg<bool>("enabled")),
                 [](CommandContext&, bool enabled) -> CommandResult {
                   if (auto changed = set_autostart(enabled, current_program_path()); !changed)
                     return fail("Could not change how Doskel starts: " + changed.error().message);
                   return autostart_enabled();
                 });

  dispatcher.add(
      "set_app_mode", args(arg<std::string>("mode"), arg<std::string>("url")),
      [hooks](CommandContext& ctx, const std::string& mode, const std::string& url) -> CommandResult {
        if (auto switched = switch_library_place(ctx.state, mode, url); !switched)
          return std::unexpected(switched.error());
        const auto program = hooks.program_path ? hooks.program_path() : current_program_path();
        if (program.empty()) return fail("Could not restart: the program's own file cannot be found");
        // Answered now: once the quit has begun nobody is left to hear it.
        if (auto startable = check_program_can_start(program); !startable)
          return fail("Could not restart: " + startable.error().message);
        if (hooks.restart) hooks.restart(program);
        return nullptr;
      });
}

}  // namespace doskel::app
