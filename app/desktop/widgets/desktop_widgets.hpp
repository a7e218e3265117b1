// The registry of open desktop widgets and app windows, with what they all
// share: the last theme sent to them and the status-bar items. One per
// process. Each part has a lock of its own, held only to copy or change it:
// no window operation, event or file write happens under any of them.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "app/desktop/windows/window_geometry.hpp"
#include "base/error.hpp"

namespace doskel::app {

// A widget window's own task id: 2^50 plus its window number.
inline constexpr std::uint64_t kWidgetTaskBase = std::uint64_t{1} << 50;

struct DesktopWidget {
  std::string label;  // "deskwidget-<n>"
  std::string key;    // the secret its host page presents
  std::int64_t app_id = 0;
  std::uint64_t task_id = 0;
  std::optional<WindowRect> position;  // outer position, inner size
  bool key_given = false;
  bool pinned = false;
  bool app_window = false;
};

struct WidgetIdentity {
  std::int64_t app_id = 0;
  std::uint64_t task_id = 0;
};

// One desktop widget as "desktop-widgets.json" keeps it.
struct SavedWidget {
  std::int64_t app_id = 0;
  std::optional<WindowRect> position;
  bool pinned = false;
};

// A status-bar menu item, opaque here; the shell knows what it is.
struct TrayItemHandle {
  std::string id;
  void* item = nullptr;
};

// The next window number of the run, shared by desktop widgets and app
// windows; the first is 1 and none is reused.
std::uint32_t next_desktop_widget_number();

class DesktopWidgets final : public DesktopWidgetKeys {
 public:
  // The registry's answer to the command guard: label and key of one record.
  bool matches(std::string_view window, std::string_view key) const override;

  Result<WidgetIdentity> check_widget_key(std::string_view label, std::string_view key) const;
  std::optional<std::string> find_widget_label(std::int64_t app_id, bool app_window) const;
  bool widget_windows_empty() const;
  std::vector<std::string> labels() const;

  // The record of the window with this label, once: the first call marks
  // its key as handed out, every later one answers none.
  std::optional<DesktopWidget> hand_out_key(std::string_view label);
  // Sets `pinned` of the record; false when no record has the label.
  bool set_pinned(std::string_view label, bool pinned);
  std::size_t count() const;
  std::optional<DesktopWidget> find_widget(std::string_view label) const;

  void add(DesktopWidget widget);
  // The removed record, if there was one.
  std::optional<DesktopWidget> remove(std::string_view label);
  // Sets the position of the record with this label; answers the record as
  // it is now, or none when no record has the label.
  std::optional<DesktopWidget> set_position(std::string_view label, const WindowRect& position);
  // Copies of the desktop widgets (never the app windows), in order.
  std::vector<SavedWidget> saved_widgets() const;

  nlohmann::json current_widget_theme() const;
  void set_theme(nlohmann::json theme);

  std::vector<TrayItemHandle> tray_items() const;
  void set_tray_items(std::vector<TrayItemHandle> items);

  // Where the delayed write runs: the program hands its blocking pool.
  using Runner = std::function<void(std::function<void()>)>;

  // The delayed write: the first request of a burst starts one job (on
  // `run`, a thread of its own when none is given) that waits (`wait`,
  // 800 ms unless a test hands its own), clears the request and runs
  // `save`; requests until then only answer false.
  bool save_later(std::function<void()> save, std::function<void()> wait = {}, Runner run = {});

 private:
  mutable std::mutex theme_lock_;
  nlohmann::json theme_;
  mutable std::mutex windows_lock_;
  std::vector<DesktopWidget> windows_;
  mutable std::mutex tray_lock_;
  std::vector<TrayItemHandle> tray_items_;
};

// The checks of the command guard without the token: "signed_out" while a
// server library has nobody signed in, then "locked" for a locked vault.
Result<void> guard_signed_in_unlocked(const AppState& state);

std::filesystem::path app_icon_path(std::int64_t app_id);

// The file's text: a pretty-printed array, two spaces a level, members in
// the order app_id, x, y, w, h, pinned; "[]" when empty; no final break.
std::string serialize_saved_widgets(const std::vector<SavedWidget>& widgets);

// Writes "desktop-widgets.json" at `path` from the registry. One writer at a
// time copies the records and writes them, so overlapping writers leave the
// newest list; the file is replaced whole. Failures are dropped.
void save_desktop_widgets(const DesktopWidgets& widgets, const std::filesystem::path& path);

}  // namespace doskel::app
