// The prompts panel: a borderless child of the main window over its right
// side, listing the prompts behind the app on screen. The main window's
// page decides what it shows; the back end keeps the newest content so a
// panel opened again loads it.
#pragma once

#include <mutex>

#include <nlohmann/json.hpp>

namespace doskel::app {

class Shell;

class PromptsWindow {
 public:
  nlohmann::json content() const {
    std::lock_guard lock(lock_);
    return content_;
  }
  void set_content(nlohmann::json content) {
    std::lock_guard lock(lock_);
    content_ = std::move(content);
  }

 private:
  mutable std::mutex lock_;
  nlohmann::json content_;  // null until the first open
};

// Moves and sizes the panel over the main window's right side; nothing when
// either window is missing.
void place_prompts_window(Shell& shell);
// Destroys the panel and gives the main window the focus back.
void close_prompts_window(Shell& shell);

void register_prompts_window_commands(Shell& shell);

}  // namespace doskel::app
