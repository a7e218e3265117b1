#include "core/trace/debug_sink.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

namespace doskel::core {
namespace {

// Set once and never released: readers on any thread take the pointer
// without a lock, so the object must outlive every one of them. The cell
// holds the owning pointer itself, so the sink stays reachable for the rest
// of the process rather than looking lost to a leak checker.
std::atomic<std::shared_ptr<DebugSink>*> installed_sink{nullptr};
std::atomic<ClarifierLogHook*> installed_clarifier_hook{nullptr};

template <class T>
bool set_once(std::atomic<T*>& cell, T* value) {
  T* expected = nullptr;
  return cell.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
}

// The sink is the application's; whatever goes wrong inside it (a full disk
// while saving a request, say) must not fail the model call or the turn that
// recorded.
template <class F>
void guarded(F&& call) {
  try {
    call();
  } catch (...) {
  }
}

}  // namespace

bool install_debug_sink(std::shared_ptr<DebugSink> sink) {
  if (!sink) return false;
  auto* keep = new std::shared_ptr<DebugSink>(std::move(sink));
  if (set_once(installed_sink, keep)) return true;
  delete keep;
  return false;
}

void emit_debug_event(std::string_view kind, const nlohmann::json& data) {
  if (auto* sink = installed_sink.load(std::memory_order_acquire))
    guarded([&] { (*sink)->debug_event(kind, data); });
}

std::uint64_t debug_request(std::string_view wire, std::string_view url, std::string_view model,
                            const nlohmann::json& body) {
  std::uint64_t id = 0;
  if (auto* sink = installed_sink.load(std::memory_order_acquire))
    guarded([&] { id = (*sink)->debug_request(wire, url, model, body); });
  return id;
}

void debug_sse(std::uint64_t id, std::string_view event, std::string_view data) {
  if (auto* sink = installed_sink.load(std::memory_order_acquire))
    guarded([&] { (*sink)->debug_sse(id, event, data); });
}

void debug_failure(std::string_view kind, std::string_view message, std::string_view context) {
  if (auto* sink = installed_sink.load(std::memory_order_acquire))
    guarded([&] { (*sink)->debug_failure(kind, message, context); });
}

bool install_clarifier_log_hook(ClarifierLogHook hook) {
  if (!hook) return false;
  auto* keep = new ClarifierLogHook(std::move(hook));
  if (set_once(installed_clarifier_hook, keep)) return true;
  delete keep;
  return false;
}

void clarifier_log(const std::string& endpoint, const std::string& model, const std::string& purpose,
                   const nlohmann::json& body) {
  if (auto* hook = installed_clarifier_hook.load(std::memory_order_acquire))
    (*hook)(endpoint, model, purpose, body);
}

}  // namespace doskel::core
