// Where each app's window was last: the rectangles by app id, kept for the
// run and in "app-windows.json" in the data directory. The file is read at
// most once, on first use (missing or unreadable counts as empty), and
// written a short while after the last of a burst of moves. Any thread: the
// map has a lock of its own, held only to copy or change it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop/windows/window_geometry.hpp"

namespace doskel::app {

using AppRects = std::map<std::int64_t, WindowRect>;

// The file's text: the outer object by app id ascending, each value
// {"x", "y", "w", "h"} in that order, two spaces a level, "{}" when empty,
// no final line break.
std::string serialize_app_window_rects(const AppRects& rects);
// The map the text holds; none when it is not that form (a value with a
// member missing or out of its type's range spoils the whole file).
std::optional<AppRects> parse_app_window_rects(std::string_view text);

class AppWindowRects {
 public:
  // `wait` stands between the first move of a burst and the write; 800 ms
  // unless a test hands its own.
  explicit AppWindowRects(std::filesystem::path file, std::function<void()> wait = {});
  // Waits for the writes already scheduled.
  ~AppWindowRects();

  std::optional<WindowRect> find(std::int64_t app_id);
  // Keeps the rectangle and schedules the file's write; answers whether
  // this call scheduled it (false while a write is already scheduled).
  bool remember(std::int64_t app_id, const WindowRect& rect);
  // Writes the whole map now, one writer at a time, replacing the file
  // whole. Failures are dropped: the map in memory stays as it is.
  void save();

 private:
  AppRects& loaded();  // under lock_

  std::filesystem::path file_;
  std::function<void()> wait_;
  std::mutex lock_;
  std::optional<AppRects> rects_;
  std::atomic<bool> save_pending_{false};
  std::mutex writer_turn_;
  std::mutex writers_lock_;
  std::condition_variable writers_done_;
  int writers_ = 0;
};

// The process's one map over "app-windows.json" in the data directory.
AppWindowRects& app_window_rects();
std::filesystem::path app_windows_file_path();

}  // namespace doskel::app
