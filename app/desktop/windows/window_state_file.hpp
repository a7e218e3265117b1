// "window-state.json": the main window's last normal rectangle and whether
// it was maximized, carried from one run to the next.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/windows/window_geometry.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct SavedWindowState {
  WindowRect rect;
  bool maximized = false;
  bool operator==(const SavedWindowState&) const = default;
};

std::filesystem::path window_state_file_path();

// Five members, one a line, in the order x, y, w, h, maximized; no line
// break after the closing brace.
std::string serialize_window_state(const SavedWindowState& state);
// All five members in any order, each fitting its type; other members are
// ignored; anything else means no usable state.
std::optional<SavedWindowState> parse_window_state(std::string_view text);
std::optional<SavedWindowState> read_window_state(const std::filesystem::path& path);

// Creates the folder if need be and replaces the file whole. Writers are
// taken one at a time, each with what `current` answers once it holds the
// turn, so an older state can never land after a newer one. Nothing is
// written when `current` answers none.
Result<void> write_window_state(const std::filesystem::path& path,
                                const std::function<std::optional<SavedWindowState>()>& current);

}  // namespace doskel::app
