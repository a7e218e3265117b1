// One shell command for the model or an app page: `/bin/sh -c` in a session
// of its own that also reaps its orphans, so a time-out or a cancel ends the
// command and everything it started, in the background or in a session of
// its own too. Blocking; call it from the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>

#include "app/agent/tools/exec/exec_support.hpp"
#include "base/error.hpp"

namespace doskel::app::tools {

inline constexpr std::size_t kCommandStreamBytes = 524'288;
inline constexpr int kCommandTimeLimitSeconds = 300;

struct RunCommandArgs {
  std::string command;
  std::optional<std::string> cwd;
};

struct RunCommandLimits {
  std::chrono::milliseconds time_limit = std::chrono::seconds(kCommandTimeLimitSeconds);
  // How long output a background job keeps open is still read once the
  // shell itself has exited.
  std::chrono::milliseconds drain_after_exit = std::chrono::seconds(1);
  std::size_t stream_bytes = kCommandStreamBytes;
};

// {exit_code, stderr, stdout}; "Command timed out after 300s." when the
// limit passes (the number is always the tool's own limit); the system's
// text when the shell cannot start. A stop request kills the group and
// answers a cancelled error.
Result<ojson> exec_run_command(const RunCommandArgs& args, std::stop_token stop = {},
                               const RunCommandLimits& limits = {});

}  // namespace doskel::app::tools
