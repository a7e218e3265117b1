// The secrets the program may be given in its environment: the model
// providers' keys, the prompt clarifier's key, the library server's session
// and the vault key. At start they are taken into memory and wiped from the
// environment, the bytes the kernel shows as /proc/<pid>/environ included,
// so that no process this one starts (a command, an MCP server, the web
// view's own processes) can read them, from its own environment or from its
// parent's. Any thread may ask for a value once the start has taken them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace doskel {

// The names of the variables that hold secrets.
std::span<const std::string_view> secret_variable_names();

// Moves every secret variable into memory and wipes it from the process's
// environment. Call once, first thing at start, while only one thread runs.
void take_secret_environment();

// The variable's value: from the environment while it is set there (as a
// test sets it), else the one taken at start.
std::optional<std::string> secret_variable(std::string_view name);

}  // namespace doskel
