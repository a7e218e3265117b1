// Records the events of a streamed model step as one line each ("text:<t>",
// "thinking", "start:<tool>", "input:<tool>:<input so far>"), so a test can
// compare the whole sequence at once. Safe to feed from the step's thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/llm/conversation.hpp"

namespace doskel::testing {

struct StreamLog {
  std::mutex mutex;
  std::vector<std::string> lines;

  core::llm::StreamConsumer consumer() {
    return [this](const core::llm::StreamEvent& e) {
      using Kind = core::llm::StreamEvent::Kind;
      std::string line;
      switch (e.kind) {
        case Kind::Text:
          line = "text:" + std::string(e.text);
          break;
        case Kind::Thinking:
          line = "thinking";
          break;
        case Kind::ToolStarted:
          line = "start:" + std::string(e.name);
          break;
        case Kind::ToolInput:
          line = "input:" + std::string(e.name) + ":" + std::string(e.input);
          break;
      }
      std::lock_guard lock(mutex);
      lines.push_back(std::move(line));
    };
  }

  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

}  // namespace doskel::testing
