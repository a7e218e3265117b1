/*
 * Decides where windows go by plain arithmetic on rectangles, with no state kept between calls.
 * Sums are made in 64 bits and brought back into the 32-bit range, and scaled sizes are bounded
 * before they become integers. Saved places are tested or moved against the monitors; new ones are
 * worked out from the main window's area or the primary monitor.
 */
#include "app/desktop/windows/window_geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace doskel::app {
namespace {

constexpr std::int64_t kStripHeight = 40;
constexpr std::int64_t kStripMinWidth = 120;
constexpr std::int64_t kMinSavedWidth = 200;
constexpr std::int64_t kMinSavedHeight = 150;

std::int64_t saturate32(std::int64_t v) {
  return std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max());
}

// Overlap of [a, a_end) and [b, b_end); negative when they are apart.
std::int64_t overlap(std::int64_t a, std::int64_t a_end, std::int64_t b, std::int64_t b_end) {
  return std::min(a_end, b_end) - std::max(a, b);
}

std::int64_t right(const WindowRect& r) { return saturate32(std::int64_t{r.x} + r.w); }
std::int64_t bottom(const WindowRect& r) { return saturate32(std::int64_t{r.y} + r.h); }

}  // namespace

bool saved_rect_usable(const WindowRect& saved, std::span<const MonitorArea> monitors) {
  if (saved.w < kMinSavedWidth || saved.h < kMinSavedHeight) return false;
  const std::int64_t strip_right = saturate32(std::int64_t{saved.x} + saved.w);
  const std::int64_t strip_bottom = saturate32(std::int64_t{saved.y} + kStripHeight);
  // One monitor alone has to show the strip; parts on two are not added up. With a frame from 0 to
  // 1920, an 800 wide window at x = 1800 shows 120 and passes, at 1801 it does not. The height
  // test needs all 40 rows, so y = -1 fails on a frame that starts at 0.
  return std::ranges::any_of(monitors, [&](const MonitorArea& m) {
    return overlap(saved.x, strip_right, m.frame.x, right(m.frame)) >= kStripMinWidth &&
           overlap(saved.y, strip_bottom, m.frame.y, bottom(m.frame)) >= kStripHeight;
  });
}

WindowRect fit_to_work_area(const WindowRect& saved, std::span<const MonitorArea> monitors) {
  if (monitors.empty()) return saved;
  const MonitorArea* best = nullptr;
  // Below zero, so a monitor is picked even when the window overlaps none of them.
  std::int64_t best_area = -1;
  for (const MonitorArea& m : monitors) {
    // Held at 0, since two negative overlaps would multiply to a positive area.
    const std::int64_t dx =
        std::max<std::int64_t>(0, overlap(saved.x, right(saved), m.work.x, right(m.work)));
    const std::int64_t dy =
        std::max<std::int64_t>(0, overlap(saved.y, bottom(saved), m.work.y, bottom(m.work)));
    if (dx * dy >= best_area) {
      best_area = dx * dy;
      best = &m;
    }
  }
  const WindowRect& work = best->work;
  WindowRect out;
  out.w = std::min(saved.w, work.w);
  out.h = std::min(saved.h, work.h);
  // Cutting the size first keeps the upper bound at or above the lower, as clamp requires. With a
  // work area from 0 to 1920, a window 800 wide at x = 1500 moves to 1120.
  out.x = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(saved.x, work.x, std::int64_t{work.x} + work.w - out.w));
  out.y = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(saved.y, work.y, std::int64_t{work.y} + work.h - out.h));
  return out;
}

WindowRect prompts_panel_place(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                               double scale) {
  const auto three_fifths = static_cast<std::int32_t>(saturate32(std::int64_t{width} * 3 / 5));
  std::int32_t cap = 0;
  if (!std::isnan(scale)) {
    // At scale 1.5 this is 690. The limits are tested on the double because converting one that is
    // out of range to an integer is undefined; a NaN scale leaves the cap at 0.
    const double wanted = std::trunc(460.0 * scale);
    cap = wanted >= std::numeric_limits<std::int32_t>::max()   ? std::numeric_limits<std::int32_t>::max()
          : wanted <= std::numeric_limits<std::int32_t>::min() ? std::numeric_limits<std::int32_t>::min()
                                                               : static_cast<std::int32_t>(wanted);
  }
  // A width of 1000 at scale 1 gives min(600, 460) = 460 and puts the panel 540 to the right of x;
  // a width of 600 gives 360.
  const std::int32_t w = std::min(three_fifths, cap);
  WindowRect out;
  out.x = static_cast<std::int32_t>(saturate32(std::int64_t{x} + width - w));
  out.y = y;
  // At least 1: a negative size cast as it is would turn into a huge unsigned one.
  out.w = static_cast<std::uint32_t>(std::max(w, 1));
  out.h = static_cast<std::uint32_t>(std::max(height, 1));
  return out;
}

namespace {

constexpr std::int64_t kWidgetMinOverlap = 40;
constexpr double kWidgetMargin = 24;
constexpr double kWidgetWidth = 420;
constexpr double kWidgetHeight = 600;

// Truncated toward zero; not a number gives 0.
std::int64_t truncated(double v, double low, double high) {
  // NaN compares false with both limits, so the clamp would let it through to the cast.
  if (std::isnan(v)) return 0;
  return static_cast<std::int64_t>(std::trunc(std::clamp(v, low, high)));
}

}  // namespace

std::optional<WindowRect> desktop_widget_place(const std::optional<WindowRect>& given,
                                               std::span<const MonitorArea> monitors,
                                               const std::optional<PrimaryMonitor>& primary,
                                               std::size_t open) {
  if (given) {
    const bool on_screen = std::ranges::any_of(monitors, [&](const MonitorArea& m) {
      return overlap(given->x, right(*given), m.frame.x, right(m.frame)) >= kWidgetMinOverlap &&
             overlap(given->y, bottom(*given), m.frame.y, bottom(m.frame)) >= kWidgetMinOverlap;
    });
    // Returned as given, not moved fully into view.
    if (on_screen) return given;
  }
  if (!primary) return std::nullopt;
  constexpr double kI32 = std::numeric_limits<std::int32_t>::max();
  constexpr double kU32 = std::numeric_limits<std::uint32_t>::max();
  const std::int64_t margin = truncated(kWidgetMargin * primary->scale, -kI32, kI32);
  const std::int64_t w = truncated(kWidgetWidth * primary->scale, 0, kU32);
  const std::int64_t h = truncated(kWidgetHeight * primary->scale, 0, kU32);
  // With a 1920 wide work area at 0, 0 and scale 1, the first window (open = 0) goes to x = 1920 -
  // 420 - 24 = 1476, y = 24, and the next to 1452, 48.
  const std::int64_t step = margin * static_cast<std::int64_t>(open + 1);
  const WindowRect& work = primary->work;
  return WindowRect{static_cast<std::int32_t>(saturate32(std::int64_t{work.x} + work.w - w - step)),
                    static_cast<std::int32_t>(saturate32(std::int64_t{work.y} + step)),
                    static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace doskel::app
