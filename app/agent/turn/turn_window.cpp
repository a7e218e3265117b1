#include "app/agent/turn/turn_window.hpp"

#include <algorithm>

namespace doskel::app {

WindowTarget target_window(const WindowRequest& r) {
  WindowTarget out;
  const std::uint32_t n = r.window_count;
  out.new_window = r.in_window && !r.first_request && (r.app_on_screen || n > 0);
  out.log_after_lookup = out.new_window && r.shell;

  std::uint32_t target = r.first_request ? 0 : r.window;
  if (target > n) target = 0;
  if (out.new_window) {
    target = r.place_given ? n + 1 : std::min(target + 1, n + 1);
    out.targeted = true;
  } else {
    out.targeted = target != 0;
  }
  out.target = target;

  if (out.targeted) {
    const std::string number = std::to_string(target);
    const std::string placement =
        target <= n ? "replacing what window " + number + " shows" : "as a new window " + number;
    out.note = " The user means window " + number +
               " for this: an app you make with `render_ui` goes there, " + placement +
               "; window 0 and the other windows stay as they are.";
    if (!out.new_window)
      out.note += " Changes the user asks for are about window " + number + ", unless they say otherwise.";
  }
  return out;
}

bool window_place_valid(std::uint32_t window_count, std::uint32_t beside) { return beside <= window_count; }

}  // namespace doskel::app
