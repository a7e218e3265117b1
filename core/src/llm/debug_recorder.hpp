// The hook through which the model layer tells the debug window (and the
// request log) about requests, stream events, outcomes and error reports.
// The application installs one recorder at start-up; until then every call
// here does nothing and request ids are 0. Any thread may call these.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace doskel::core::llm {

class DebugRecorder {
 public:
  virtual ~DebugRecorder() = default;
  virtual void debug_event(std::string_view name, const nlohmann::json& value) = 0;
  // `id` comes from the process-wide counter kept by record_model_request.
  virtual void model_request(std::uint64_t id, std::string_view wire, std::string_view url,
                             std::string_view model, const nlohmann::json& body) = 0;
  virtual void error_report(std::string_view kind, std::string_view message, std::string_view stack,
                            std::string_view context) = 0;
};

void install_debug_recorder(std::shared_ptr<DebugRecorder> recorder);

void emit_debug_event(std::string_view name, const nlohmann::json& value);
// The request's id (counting from 1 across the process), or 0 when no
// recorder is installed.
std::uint64_t record_model_request(std::string_view wire, std::string_view url, std::string_view model,
                                   const nlohmann::json& body);
// Passes {"id", "event", "data"} to the feed as the debug event "sse".
void record_stream_event(std::uint64_t id, std::string_view event, std::string_view data);
void send_error_report(std::string_view kind, std::string_view message, std::string_view stack,
                       std::string_view context);

}  // namespace doskel::core::llm
