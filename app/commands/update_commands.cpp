/*
 * Registers the self-update commands and derives the updater's default configuration from the
 * build settings. The hooks are asked on each call, not at registration, so every check works with
 * the address and configuration of that moment.
 */
#include "app/commands/update_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/state/events/progress_events.hpp"
#include "app/platform/settings/build_settings.hpp"
#include "app/platform/settings/library_place.hpp"
#include "app/state/app_state.hpp"
#include "app/platform/update/release_check.hpp"

namespace doskel::app {

UpdaterConfig build_updater_config() {
  UpdaterConfig config;
  if (!kUpdateSiteAddress.empty()) {
    // Trailing slashes go first, so a site ending in "//" still gives a single slash before
    // "downloads".
    std::string site(kUpdateSiteAddress);
    while (!site.empty() && site.back() == '/') site.pop_back();
    config.endpoints.push_back(site + "/downloads/latest.json");
  }
  config.public_key = std::string(kUpdatePublicKey);
  return config;
}

void register_update_commands(Dispatcher& dispatcher, UpdateCommandHooks hooks) {
  // Must come before the lambdas copy `hooks`: calling an empty std::function throws. The server
  // address is left unset instead, because its fallback needs the state of the call.
  if (!hooks.updater_config) hooks.updater_config = build_updater_config;

  dispatcher.add("check_update", [hooks](CommandContext& ctx) -> CommandResult {
    return check_update((hooks.server_base_url ? hooks.server_base_url() : server_base_url(ctx.state)));
  });

  dispatcher.add("can_install_update", [hooks](CommandContext&) -> CommandResult {
    return nlohmann::ordered_json(can_install_update(hooks.updater_config()));
  });

  dispatcher.add("install_update", [hooks](CommandContext&) -> CommandResult {
    // After a successful installation this does not return: the program
    // restarts and the call is never answered.
    auto installed = install_update_and_restart(
        hooks.updater_config(),
        [](std::uint64_t done, std::optional<std::uint64_t> total) {
          (void)emit_update_progress(done, total);
        },
        hooks.restart);
    // Reached only when no restart took place; the result or the error is then answered normally.
    if (!installed) return std::unexpected(installed.error());
    return nlohmann::ordered_json(*installed);
  });
}

}  // namespace doskel::app
