// Commands that talk to the desktop rather than the library: opening links
// in the person's browser, starting at login, the platform's menu and symbol
// requests, and moving the library, which restarts the program.
#pragma once

#include <filesystem>
#include <functional>

namespace doskel::app {

class Dispatcher;

struct DesktopCommandHooks {
  // Ends this run in order and starts `program` once it has let go of the
  // library; unset, nothing restarts (tests).
  std::function<void(const std::filesystem::path& program)> restart;
  // The running program's own file; unset: /proc/self/exe.
  std::function<std::filesystem::path()> program_path;
};

void register_desktop_commands(Dispatcher& dispatcher, DesktopCommandHooks hooks = {});

}  // namespace doskel::app
