// Meta values of the library: in the local file, or by remote call when the
// library is kept on the account server, where failures reach the caller.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel::app {

struct AppState;

Result<std::optional<std::string>> library_meta_get(AppState& state, const std::string& key);
Result<void> library_meta_set(AppState& state, const std::string& key, const std::string& text);

// The process-wide lock of one meta key. Whoever reads a value to change and
// write it back holds it throughout, so a turn's tool and a command cannot
// drop each other's change. Never hold two keys' locks but in the order
// "design_systems" before "design_system_choice".
std::unique_lock<std::mutex> lock_meta_key(std::string_view key);

}  // namespace doskel::app
