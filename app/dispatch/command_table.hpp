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

// Where a command's body runs; the row is the only place that says so, and
// a body never hands itself to another thread. The main thread draws every
// window, so only bodies that touch GTK objects (windows, dialogs, menus,
// the tray) run there. Bodies that use the library, files or the network run
// on the blocking pool, and so do the short ones that must never queue
// behind a turn (cancelling, answering a card); that is nearly every
// command, hence the default. The worker pool is the turns' own: bodies
// that run a model or wait for the person to answer a card. A pool body's
// answer is posted back to the main thread, so no window waits on SQLite. A
// command that needs both a pool and a window reads on its pool first and
// posts only its window work to the main thread. The calls of generated
// pages wait for cards, models and connectors as long as a page likes, so
// they run on a pool of their own (PageCall) and never take a turn's thread.
enum class RunsOn : std::uint8_t { Pool, Blocking, Main, PageCall };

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
  RunsOn runs_on = RunsOn::Blocking;
  Roles roles = Roles::Everyone;
};

std::span<const CommandSpec> command_table();

// The entry whose name equals `name` byte for byte, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace doskel::app
