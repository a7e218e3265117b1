// The one process-wide state that every command reaches.
#pragma once

#include <atomic>
#include <string>

namespace doskel::app {

struct AppState {
  // Made at start-up; handed to the front end once per run.
  std::string session_token;
  std::atomic<bool> token_issued{false};
};

// 32 lower-case hexadecimal digits from the system's random source.
std::string make_session_token();

}  // namespace doskel::app
