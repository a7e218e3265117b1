// The hook through which code without a shell records what it does for the
// debug window: model requests, their streamed events, named events and
// failures. The application installs one sink at start-up; until then, and
// in a process that never installs one, everything recorded is dropped.
//
// Every function here may be called from any thread, and none fails toward
// its caller: whatever the sink throws is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace doskel::core {

class DebugSink {
 public:
  virtual ~DebugSink() = default;
  virtual void debug_event(std::string_view kind, const nlohmann::json& data) = 0;
  // Numbers the request (1, 2, 3 ...) and records it; answers its number.
  virtual std::uint64_t debug_request(std::string_view wire, std::string_view url, std::string_view model,
                                      const nlohmann::json& body) = 0;
  virtual void debug_sse(std::uint64_t id, std::string_view event, std::string_view data) = 0;
  // Model-call failures come with kind "llm", clarifier failures with "clarifier".
  virtual void debug_failure(std::string_view kind, std::string_view message, std::string_view context) = 0;
};

// The first installation wins; a later one is dropped and answers false.
bool install_debug_sink(std::shared_ptr<DebugSink> sink);

void emit_debug_event(std::string_view kind, const nlohmann::json& data);
// The request's number (1, 2, 3 ... across the process), or 0 when no sink
// is installed.
std::uint64_t debug_request(std::string_view wire, std::string_view url, std::string_view model,
                            const nlohmann::json& body);
void debug_sse(std::uint64_t id, std::string_view event, std::string_view data);
void debug_failure(std::string_view kind, std::string_view message, std::string_view context);

// Called by the prompt clarifier before each request it sends, so the
// application can write it to the privacy log when privacy requires it.
using ClarifierLogHook = std::function<void(const std::string& endpoint, const std::string& model,
                                            const std::string& purpose, const nlohmann::json& body)>;

// The first installation wins; a later one is dropped and answers false.
bool install_clarifier_log_hook(ClarifierLogHook hook);
void clarifier_log(const std::string& endpoint, const std::string& model, const std::string& purpose,
                   const nlohmann::json& body);

}  // namespace doskel::core
