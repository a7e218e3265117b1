// Registers the handlers of every command that is built. Each subsystem adds
// its own registration call here.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/state/privacy/model_privacy.hpp"
#include "app/commands/desktop_commands.hpp"
#include "app/commands/update_commands.hpp"
#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

// What the commands need from the shell that runs them; each unset hook
// keeps its command's own default.
struct CommandHooks {
  UpdateCommandHooks update;
  DesktopCommandHooks desktop;
  FileDialogHooks dialogs;
  // A page made self-contained for export; unset: exporting pages is refused.
  std::function<std::string(std::string_view html)> self_contained;
  // Masking for the one-off model questions; none: a question that needs it is refused.
  ModelPrivacy privacy;
};

void register_commands(Dispatcher& dispatcher, CommandHooks hooks = {});

}  // namespace doskel::app
