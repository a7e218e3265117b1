// What the MCP tests share: the scripted fault server and waits on
// processes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace doskel::app::mcp::testing {

inline const std::string kFaultServer = DOSKEL_SOURCE_DIR "/app/tests/connectors/mcp_fault_server.mjs";

// Gone, or a zombie waiting for whoever adopted it.
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const auto state = line.rfind(')');
  return state != std::string::npos && line.substr(state + 2, 1) == "Z";
}

inline bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace doskel::app::mcp::testing
