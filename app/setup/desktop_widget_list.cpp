#include "app/setup/desktop_widget_list.hpp"

#include <limits>
#include <nlohmann/json.hpp>
#include <set>

#include "app/platform/settings/bounded_read.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "base/diagnostics.hpp"

namespace doskel::app {
namespace {
using nlohmann::json;

template <class Int>
std::optional<Int> fitting(const json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end()) return std::nullopt;
  if (found->is_number_unsigned()) {
    const auto value = found->get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return std::nullopt;
    return static_cast<Int>(value);
  }
  if (!found->is_number_integer()) return std::nullopt;
  const auto value = found->get<std::int64_t>();
  if (value < static_cast<std::int64_t>(std::numeric_limits<Int>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
    return std::nullopt;
  }
  return static_cast<Int>(value);
}

// The parser keeps the last of two equal names; `app_id` and `pinned` given
// twice in one entry make the file invalid instead.
json parse_refusing_repeats(const std::string& text) {
  std::vector<std::set<std::string>> seen;
  bool repeated = false;
  json parsed = json::parse(
      text,
      [&](int depth, json::parse_event_t event, json& value) {
        if (event == json::parse_event_t::object_start) seen.emplace_back();
        if (event == json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
        if (event == json::parse_event_t::key && depth == 2 && !seen.empty()) {
          const auto& name = value.get_ref<const std::string&>();
          if ((name == "app_id" || name == "pinned") && !seen.back().insert(name).second) repeated = true;
        }
        return true;
      },
      false);
  return repeated ? json(json::value_t::discarded) : parsed;
}

}  // namespace

std::filesystem::path desktop_widgets_file_path() { return app_data_dir() / "desktop-widgets.json"; }

std::vector<DesktopWidgetEntry> read_desktop_widget_entries(const std::filesystem::path& path) {
  auto text = read_small_regular_file(path, kMaxDesktopWidgetsFileBytes);
  if (!text || !*text) return {};
  const json list = parse_refusing_repeats(**text);
  if (list.is_discarded() || !list.is_array()) return {};
  std::vector<DesktopWidgetEntry> entries;
  for (const json& item : list) {
    if (!item.is_object()) return {};
    const auto app_id = fitting<std::int64_t>(item, "app_id");
    if (!app_id) return {};
    DesktopWidgetEntry entry;
    entry.app_id = *app_id;
    if (const auto pinned = item.find("pinned"); pinned != item.end()) {
      if (!pinned->is_boolean()) return {};
      entry.pinned = pinned->get<bool>();
    }
    const auto x = fitting<std::int32_t>(item, "x"), y = fitting<std::int32_t>(item, "y");
    const auto w = fitting<std::uint32_t>(item, "w"), h = fitting<std::uint32_t>(item, "h");
    if (x && y && w && h) {
      entry.x = x;
      entry.y = y;
      entry.w = w;
      entry.h = h;
    }
    entries.push_back(entry);
  }
  if (entries.size() > kMaxDesktopWidgets) {
    log_line("desktop-widgets.json lists " + std::to_string(entries.size()) + " widgets; the first " +
             std::to_string(kMaxDesktopWidgets) + " are reopened");
    entries.resize(kMaxDesktopWidgets);
  }
  return entries;
}

}  // namespace doskel::app
