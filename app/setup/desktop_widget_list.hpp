// "desktop-widgets.json": the desktop widgets that were open when the person
// last quit, reopened at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace doskel::app {

struct DesktopWidgetEntry {
  std::uint64_t app_id = 0;
  bool pinned = false;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<std::uint32_t> w;
  std::optional<std::uint32_t> h;
  bool operator==(const DesktopWidgetEntry&) const = default;
};

std::filesystem::path desktop_widgets_file_path();

// The entries in file order; a missing or unreadable file, or any entry that
// does not read, gives an empty list.
std::vector<DesktopWidgetEntry> read_desktop_widget_entries(const std::filesystem::path& path);

}  // namespace doskel::app
