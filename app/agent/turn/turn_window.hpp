// Which window a request is about. Window 0 is the app; the further windows
// are numbered from 1. A request may be meant for a new window, or for one
// already on screen, and the model is told which in a note.
#pragma once

#include <cstdint>
#include <string>

#include "app/state/task_session.hpp"

namespace doskel::app {

struct WindowRequest {
  bool first_request = false;
  bool in_window = false;
  bool shell = false;
  bool place_given = false;
  std::uint32_t window = 0;
  bool app_on_screen = false;
  std::uint32_t window_count = 0;  // further windows on screen
};

struct WindowTarget {
  bool new_window = false;
  // A request for a new window that keeps nothing is recorded after the
  // library lookup, so a reopened app is recorded with it.
  bool log_after_lookup = false;
  std::uint32_t target = 0;
  bool targeted = false;
  std::string note;  // the window note, empty when no window is targeted
};

WindowTarget target_window(const WindowRequest& request);

// A new window can go only beside a window that is on screen.
bool window_place_valid(std::uint32_t window_count, std::uint32_t beside);

}  // namespace doskel::app
