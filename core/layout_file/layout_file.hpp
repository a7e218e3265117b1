// A layout: a snapshot of a task's screen kept as one JSON file, read from
// every version the app has written and written in the current one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/screen/tiled_screen.hpp"

namespace doskel::core::layout_file {

inline constexpr std::size_t kMaxLayoutBytes = 20 * 1024 * 1024;
inline constexpr std::uint64_t kLayoutVersion = 2;
inline constexpr std::string_view kNotLayoutFile = "This is not a Doskel layout file.";
inline constexpr std::string_view kTooLarge = "The file is larger than 20 MB.";

struct LayoutRecord {
  std::string name;
  std::string saved;  // "YYYY-MM-DD" in UTC, or empty
  std::string app_title;
  std::string app_html;
  screen::TiledScreen screen;  // never a waiting room
};

// The page as it is, unless it is the older placeholder of `title`, which
// becomes the current one.
std::string upgrade_placeholder_html(const std::string& title, std::string html);

// The extra windows arranged by `tree` when it is sound, else as the grid.
screen::TiledScreen screen_from_saved_windows(std::vector<screen::Window> extra,
                                              std::optional<std::uint64_t> columns,
                                              const std::optional<std::vector<std::uint32_t>>& widths,
                                              const std::optional<std::vector<std::uint32_t>>& heights,
                                              std::optional<screen::Node> tree);

Result<LayoutRecord> read_layout_file(std::string_view bytes);
// Pretty JSON without a line end after the closing brace.
std::string write_layout_file(const LayoutRecord& record);

// Empty windows arranged as drawn; window 0 is "Window 0".
Result<LayoutRecord> layout_from_tree(std::string name, std::string saved, const screen::Node& tree);

}  // namespace doskel::core::layout_file
