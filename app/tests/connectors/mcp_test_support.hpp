// What the MCP and connector tests share: the scripted fault server, waits
// on processes, a call's answer as text and a plug-in manifest.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "source_tree.hpp"

namespace doskel::app::mcp::testing {

inline const std::string kFaultServer =
    doskel::testing::source_dir() + "/app/tests/connectors/mcp_fault_server.mjs";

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

// A call's answer as the tests compare it: its text, else its JSON, else
// the error.
inline std::string answer_text(const Result<nlohmann::json>& answer) {
  if (!answer) return "error: " + answer.error().message;
  return answer->is_string() ? answer->get<std::string>() : answer->dump();
}

// A plug-in connector's manifest with one HTTP tool; `fields` adds to its
// top table.
inline std::string plugin_toml(const std::string& id, const std::string& fields = "") {
  return "id = \"" + id +
         "\"\nname = \"Weather\"\ndescription = \"Forecasts.\"\nguide = \"Use it.\"\n"
         "allowed_hosts = [\"api.wx.test\"]\n" +
         fields +
         "\n[[tools]]\nname = \"forecast\"\ntitle = \"Forecast\"\ndescription = \"Gets it.\"\n"
         "[tools.http]\nurl = \"https://api.wx.test/f\"\n";
}

}  // namespace doskel::app::mcp::testing
