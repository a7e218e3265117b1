// Start at login, the XDG way: a desktop entry in the user's autostart
// folder that starts this program with the single argument "--autostart".
#pragma once

#include <filesystem>

#include "base/error.hpp"

namespace doskel::app {

// $XDG_CONFIG_HOME/autostart/doskel.desktop (~/.config when unset).
std::filesystem::path autostart_entry_path();

// Writes the entry for `program`, or removes it.
Result<void> set_autostart(bool enabled, const std::filesystem::path& program);
bool autostart_enabled();

// The running program's own path.
std::filesystem::path current_program_path();

// Whether `program` is a file this process may start; otherwise the
// system's reason.
Result<void> check_program_can_start(const std::filesystem::path& program);

}  // namespace doskel::app
