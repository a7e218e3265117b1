// "desktop-widgets.json": the desktop widgets that were open when the person
// last quit, reopened at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace doskel::app {

struct DesktopWidgetEntry {
  std::int64_t app_id = 0;
  bool pinned = false;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> w;
  std::optional<std::uint32_t> h;
  bool operator==(const DesktopWidgetEntry&) const = default;
};

std::filesystem::path desktop_widgets_file_path();

// The entries in file order. `app_id` is required and `pinned` optional,
// each at most once; `x`, `y`, `w` and `h` make a position only when all
// four fit their types. A missing, unreadable or invalid file, or any entry
// that does not read, gives an empty list: there is no partial reading. A
// file that is no regular file or larger than kMaxDesktopWidgetsFileBytes
// is unreadable; of a longer list only the first kMaxDesktopWidgets
// entries are answered, since every one becomes a window with a web view.
inline constexpr std::size_t kMaxDesktopWidgetsFileBytes = 1024 * 1024;
inline constexpr std::size_t kMaxDesktopWidgets = 32;
std::vector<DesktopWidgetEntry> read_desktop_widget_entries(const std::filesystem::path& path);

}  // namespace doskel::app
