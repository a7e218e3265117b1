// Every command the front end may call, with how it runs (answered before
// the dispatcher returns, or as a task), where its body runs, and what the
// caller must prove before its body runs, and which account roles may call
// it. A fixed table: a name is a
// command only if it is here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace doskel::app {

enum class CommandKind { Sync, Async };

// Where a command's body runs. The main thread draws every window, so only
// bodies that touch GTK objects (windows, dialogs, menus, the tray) run
// there; everything else, above all the library, files and the network,
// runs on a pool and its answer is posted back, so that no window waits on
// SQLite. A command that does both runs on the pool and posts its window
// work to the main thread.
enum class RunsOn : std::uint8_t { Pool, Main };

enum class Guard : std::uint8_t {
  Full,                 // token, then a signed-in account-server client (if any), then an open vault
  TokenAndVault,        // token, then an open vault
  Token,                // token alone
  Status,               // token alone while a server library has nobody signed in, else Full
  DebugWindow,          // called from the window "debug"
  PromptsWindow,        // called from the window "prompts"
  DesktopWidgetWindow,  // called from a window whose label begins with "deskwidget-"
  DesktopWidget,        // the calling window and the `key` argument name one registered desktop widget
  WidgetHello,          // its body hands a registered widget window its key, once per window
  None,
};

// Which account roles are refused a command before it is looked at
// (role_filter.hpp gives the texts). A local library is the administrator's.
enum class Roles : std::uint8_t {
  Everyone,
  GuestNoModel,  // a guest has no access to the model
  GuestNoApps,   // a guest cannot change apps
  ToolsMenu,     // the Tools menu: administrators and power users only
  GuestNoLogin,  // a guest has no access to the model's logins and settings
  AdminModel,    // only an administrator changes the model
  AdminOnly,     // only an administrator
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  Guard guard;
  bool raw_body = false;  // payload as the call's body, `token` in the header "x-token"
  RunsOn runs_on = RunsOn::Pool;
  Roles roles = Roles::Everyone;
};

std::span<const CommandSpec> command_table();

// The entry whose name equals `name` byte for byte, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace doskel::app
