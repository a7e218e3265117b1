// A debug recorder that keeps what the model layer tells it, for tests.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "llm/debug_recorder.hpp"

namespace doskel::testing {

class RecordingRecorder : public core::llm::DebugRecorder {
 public:
  struct Event {
    std::string name;
    nlohmann::json value;
  };
  struct Report {
    std::string kind, message, stack, context;
  };
  struct Request {
    std::uint64_t id;
    std::string wire, url, model;
    nlohmann::json body;
  };

  void debug_event(std::string_view name, const nlohmann::json& value) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(name), value});
  }
  void model_request(std::uint64_t id, std::string_view wire, std::string_view url, std::string_view model,
                     const nlohmann::json& body) override {
    std::lock_guard lock(mutex);
    requests.push_back({id, std::string(wire), std::string(url), std::string(model), body});
  }
  void error_report(std::string_view kind, std::string_view message, std::string_view stack,
                    std::string_view context) override {
    std::lock_guard lock(mutex);
    reports.push_back({std::string(kind), std::string(message), std::string(stack), std::string(context)});
  }

  // Installs a fresh recorder for the current test and answers it.
  static std::shared_ptr<RecordingRecorder> install() {
    auto recorder = std::make_shared<RecordingRecorder>();
    core::llm::install_debug_recorder(recorder);
    return recorder;
  }

  std::vector<Event> named(const std::string& name) {
    std::lock_guard lock(mutex);
    std::vector<Event> out;
    for (const auto& event : events)
      if (event.name == name) out.push_back(event);
    return out;
  }

  std::mutex mutex;
  std::vector<Event> events;
  std::vector<Report> reports;
  std::vector<Request> requests;
};

}  // namespace doskel::testing
