// The second start's side of the single-instance hand-off: a start with
// "--app <id>" gives the id to the running instance and ends when that
// instance answers "ok". Every failure means: start normally.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace doskel::app {

struct HandOffLimits {
  std::chrono::milliseconds connect{500};
  std::chrono::milliseconds reply{3000};
};

// True when the instance named in `instance_path` took the app.
bool hand_off_app(std::int64_t app_id, const std::filesystem::path& instance_path, HandOffLimits limits = {});

// The first thing the process does: true means "exit now with status 0".
bool hand_off_to_running_instance(std::span<const std::string> args);

}  // namespace doskel::app
