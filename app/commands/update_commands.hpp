// Commands of the self-update: whether a newer version is announced,
// whether this copy can replace itself, and installing the update.
#pragma once

#include <functional>
#include <string>

#include "app/platform/update/updater.hpp"

namespace doskel::app {

class Dispatcher;

struct UpdateCommandHooks {
  // The account server's address; unset: the one the settings and the command line name.
  std::function<std::string()> server_base_url;
  // The updater's configuration; unset: `build_updater_config`.
  std::function<UpdaterConfig()> updater_config;
  // How the installing task ends the process for the restart.
  RestartHooks restart;
};

// The updater's configuration from the settings of the build: no manifest
// address when the build names no web site.
UpdaterConfig build_updater_config();

void register_update_commands(Dispatcher& dispatcher, UpdateCommandHooks hooks = {});

}  // namespace doskel::app
