// Where windows go on the monitors: the arithmetic behind restoring the main
// window and placing the prompts panel, in physical pixels, free of any
// windowing layer so it can be checked against tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace doskel::app {

struct WindowRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t w = 0;
  std::uint32_t h = 0;
  bool operator==(const WindowRect&) const = default;
};

struct MonitorArea {
  WindowRect frame;
  WindowRect work;
};

// A saved rectangle is worth restoring only when it is at least 200 × 150
// and its title strip (its top 40 pixels) lies on some monitor by at least
// 120 × 40 pixels, so the person can always grab the window again.
bool saved_rect_usable(const WindowRect& saved, std::span<const MonitorArea> monitors);

// The saved rectangle cut to and moved inside the work area it overlaps
// most (the later monitor on a tie); unchanged without monitors.
WindowRect fit_to_work_area(const WindowRect& saved, std::span<const MonitorArea> monitors);

// The prompts panel: the right part of the main window's inner area, at
// most 460 logical pixels wide, its right edge on the main window's.
WindowRect prompts_panel_place(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                               double scale);

// The primary monitor as a new desktop widget is placed on it.
struct PrimaryMonitor {
  double scale = 1;
  WindowRect work;
};

// Where a desktop widget or app window goes, in physical pixels: the given
// rectangle when some monitor's frame overlaps it by at least 40 × 40
// pixels; otherwise 420 × 600 logical pixels at the primary monitor's
// top-right work-area corner, 24 logical pixels in, one step further left
// and down for each of the `open` windows already there. None: leave the
// window where the shell puts it.
std::optional<WindowRect> desktop_widget_place(const std::optional<WindowRect>& given,
                                               std::span<const MonitorArea> monitors,
                                               const std::optional<PrimaryMonitor>& primary,
                                               std::size_t open);

}  // namespace doskel::app
