#include "app/setup/desktop_widget_list.hpp"

#include <limits>
#include <nlohmann/json.hpp>

#include "app/settings/data_dir.hpp"
#include "base/files/atomic_file.hpp"

namespace doskel::app {
namespace {
using nlohmann::json;

template <class Int>
bool read_int(const json& entry, const char* key, std::optional<Int>& out) {
  const auto found = entry.find(key);
  if (found == entry.end() || found->is_null()) return true;
  if (!found->is_number_integer()) return false;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return false;
    out = static_cast<Int>(value);
    return true;
  }
  const auto value = found->get<std::int64_t>();
  if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return false;
  }
  out = static_cast<Int>(value);
  return true;
}

}  // namespace

std::filesystem::path desktop_widgets_file_path() { return app_data_dir() / "desktop-widgets.json"; }

std::vector<DesktopWidgetEntry> read_desktop_widget_entries(const std::filesystem::path& path) {
  auto text = read_whole_file(path);
  if (!text || !*text) return {};
  const json list = json::parse(**text, nullptr, false);
  if (list.is_discarded() || !list.is_array()) return {};
  std::vector<DesktopWidgetEntry> entries;
  for (const json& item : list) {
    if (!item.is_object()) return {};
    const auto app_id = item.find("app_id");
    const auto pinned = item.find("pinned");
    if (app_id == item.end() || !app_id->is_number_unsigned()) return {};
    if (pinned == item.end() || !pinned->is_boolean()) return {};
    DesktopWidgetEntry entry;
    entry.app_id = app_id->get<std::uint64_t>();
    entry.pinned = pinned->get<bool>();
    if (!read_int(item, "x", entry.x) || !read_int(item, "y", entry.y) || !read_int(item, "w", entry.w) ||
        !read_int(item, "h", entry.h)) {
      return {};
    }
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace doskel::app
