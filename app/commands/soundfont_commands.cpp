#include "app/commands/soundfont_commands.hpp"

#include <optional>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/soundfonts/soundfont_current.hpp"
#include "app/soundfonts/soundfont_download.hpp"
#include "app/soundfonts/soundfont_import.hpp"
#include "app/soundfonts/soundfont_list.hpp"
#include "app/state/app_state.hpp"
#include "app/state/events/soundfont_events.hpp"

namespace doskel::app {

void register_soundfont_commands(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("soundfonts_list", [](CommandContext& ctx) -> CommandResult {
    return soundfont_list_view(ctx.state, app_soundfont_folder());
  });
  dispatcher.add("soundfont_use", args(arg<std::string>("id")),
                 [](CommandContext& ctx, std::string id) -> CommandResult {
                   return soundfont_use(ctx.state, app_soundfont_folder(), id);
                 });
  dispatcher.add("soundfont_delete", args(arg<std::string>("id")),
                 [](CommandContext& ctx, std::string id) -> CommandResult {
                   return soundfont_delete(ctx.state, app_soundfont_folder(), id);
                 });
  dispatcher.add("soundfont_download", args(arg<std::string>("id")),
                 [](CommandContext& ctx, std::string id) -> CommandResult {
                   return soundfont_download(
                       ctx.state, app_soundfont_folder(), id,
                       [](std::string_view font, std::uint64_t done, std::optional<std::uint64_t> total) {
                         (void)emit_soundfont_progress(font, done, total);
                       });
                 });
  dispatcher.add("soundfont_cancel", args(arg<std::string>("id")),
                 [](CommandContext&, std::string id) -> CommandResult {
                   soundfont_cancel(id);
                   return nullptr;
                 });
  dispatcher.add("soundfont_add_file", [dialogs = std::move(dialogs)](CommandContext& ctx) -> CommandResult {
    return soundfont_add_file(ctx.state, app_soundfont_folder(), dialogs);
  });
  dispatcher.add("soundfont_add_url", args(arg<std::string>("url"), arg<std::optional<std::string>>("name")),
                 [](CommandContext& ctx, std::string url, std::optional<std::string> name) -> CommandResult {
                   std::optional<std::string_view> given;
                   if (name) given = *name;
                   return soundfont_add_url(ctx.state, app_soundfont_folder(), url, given);
                 });
  dispatcher.add("soundfont_current", [](CommandContext& ctx) -> CommandResult {
    return current_soundfont_json(ctx.state, app_soundfont_folder());
  });
}

}  // namespace doskel::app
