#include "app/commands/app_shortcut_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/state/app_state.hpp"
#include "app/state/task_session.hpp"
#include "app/desktop/widgets/desktop_widgets.hpp"
#include "app/desktop/windows/app_icon.hpp"
#include "app/desktop/windows/app_shortcut.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"

namespace doskel::app {

void register_app_shortcut_command(Dispatcher& dispatcher) {
  dispatcher.add("app_shortcut_create",
                 args(arg<std::uint64_t>("task"), arg<std::string>("name"), arg<std::string>("icon"),
                      arg<bool>("startMenu"), arg<bool>("desktop")),
                 [](CommandContext& ctx, std::uint64_t task, std::string name, std::string icon,
                    bool start_menu, bool desktop) -> CommandResult {
                   if (task_is_busy(*task_session(ctx.state, task)))
                     return fail("Still working on the previous request. Press Esc to stop it.");
                   TRY(app_id, require_current_app(ctx.state, task));
                   auto png = decode_base64(trim_unicode_space(icon), Base64Padding::optional);
                   if (!png) return fail("The icon is not a picture.");
                   TRY_VOID(write_app_icon(*png, app_icon_path(app_id)));
                   // A shortcut on this desktop is a ".desktop" entry.
                   TRY(targets, shortcut_targets(shortcut_name(name) + ".desktop", start_menu, desktop));
                   if (targets.empty()) return fail("Choose where to put the app.");
                   return fail("Exporting as an app works on Windows for now.");
                 });
}

}  // namespace doskel::app
