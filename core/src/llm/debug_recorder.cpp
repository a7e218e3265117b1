/*
 * Forwards debug events, model requests and error reports to one process-wide recorder, if one is
 * installed. Each call loads the shared pointer once, which keeps that recorder alive until the
 * call ends even if another thread installs a new one meanwhile.
 */
#include "llm/debug_recorder.hpp"

#include <atomic>

namespace doskel::core::llm {
namespace {

std::atomic<std::shared_ptr<DebugRecorder>>& recorder_slot() {
  // Allocated once and never freed, so threads still reporting during process exit do not meet a
  // destroyed slot.
  static auto* slot = new std::atomic<std::shared_ptr<DebugRecorder>>();
  return *slot;
}

std::atomic<std::uint64_t> next_request_id{1};

}  // namespace

void install_debug_recorder(std::shared_ptr<DebugRecorder> recorder) {
  recorder_slot().store(std::move(recorder));
}

// The recorder is the application's; whatever goes wrong inside it (a full
// disk while saving a request, say) must not fail a model call.
template <class F>
void guarded(F&& call) {
  try {
    call();
  } catch (...) {
  }
}

void emit_debug_event(std::string_view name, const nlohmann::json& value) {
  if (auto recorder = recorder_slot().load()) guarded([&] { recorder->debug_event(name, value); });
}

std::uint64_t record_model_request(std::string_view wire, std::string_view url, std::string_view model,
                                   const nlohmann::json& body) {
  auto recorder = recorder_slot().load();
  if (!recorder) return 0;
  // The id is taken before the recorder runs and returned even if the recorder throws, so later
  // stream events can still carry it.
  const std::uint64_t id = next_request_id.fetch_add(1);
  guarded([&] { recorder->model_request(id, wire, url, model, body); });
  return id;
}

void record_stream_event(std::uint64_t id, std::string_view event, std::string_view data) {
  auto recorder = recorder_slot().load();
  if (!recorder) return;
  // The JSON is built inside the guard, so a failed allocation there is swallowed as well.
  guarded([&] {
    recorder->debug_event(
        "sse", nlohmann::json{{"id", id}, {"event", std::string(event)}, {"data", std::string(data)}});
  });
}

void send_error_report(std::string_view kind, std::string_view message, std::string_view stack,
                       std::string_view context) {
  if (auto recorder = recorder_slot().load())
    guarded([&] { recorder->error_report(kind, message, stack, context); });
}

}  // namespace doskel::core::llm
