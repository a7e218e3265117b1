// Every command the front end may call, with how it runs (on the calling
// thread or as a task) and what the caller must prove before its body runs.
// A fixed table: a name is a command only if it is here.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace doskel::app {

enum class CommandKind { Sync, Async };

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

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  Guard guard;
  bool raw_body = false;  // payload as the call's body, `token` in the header "x-token"
};

std::span<const CommandSpec> command_table();

// The entry whose name equals `name` byte for byte, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace doskel::app
