// A debug sink that keeps what the core code records, for tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/trace/debug_sink.hpp"

namespace doskel::testing {

class RecordingRecorder : public core::DebugSink {
 public:
  struct Event {
    std::string name;
    nlohmann::json value;
  };
  struct Report {
    std::string kind, message, context;
  };
  struct Request {
    std::uint64_t id;
    std::string wire, url, model;
    nlohmann::json body;
  };

  void debug_event(std::string_view kind, const nlohmann::json& data) override {
    std::lock_guard lock(mutex);
    events.push_back({std::string(kind), data});
  }
  // Numbers requests across the process, as the application's recorder does.
  std::uint64_t debug_request(std::string_view wire, std::string_view url, std::string_view model,
                              const nlohmann::json& body) override {
    const std::uint64_t id = next_request.fetch_add(1) + 1;
    std::lock_guard lock(mutex);
    requests.push_back({id, std::string(wire), std::string(url), std::string(model), body});
    return id;
  }
  void debug_sse(std::uint64_t id, std::string_view event, std::string_view data) override {
    debug_event("sse",
                nlohmann::json{{"data", std::string(data)}, {"event", std::string(event)}, {"id", id}});
  }
  void debug_failure(std::string_view kind, std::string_view message, std::string_view context) override {
    std::lock_guard lock(mutex);
    reports.push_back({std::string(kind), std::string(message), std::string(context)});
  }

  // The sink is process-wide and set once, so every test shares one
  // recorder; this answers it emptied for the current test.
  static std::shared_ptr<RecordingRecorder> install() {
    static const auto shared = [] {
      auto recorder = std::make_shared<RecordingRecorder>();
      EXPECT_TRUE(core::install_debug_sink(recorder)) << "another debug sink was installed first";
      return recorder;
    }();
    std::lock_guard lock(shared->mutex);
    shared->events.clear();
    shared->reports.clear();
    shared->requests.clear();
    return shared;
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

 private:
  std::atomic<std::uint64_t> next_request{0};
};

}  // namespace doskel::testing
