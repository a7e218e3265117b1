#include "app/agent/pages/shown_records.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/state/app_state.hpp"
#include "core/pages/shown_record.hpp"

namespace doskel::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kFingerprintFor = std::chrono::seconds(5);
constexpr std::size_t kTrimAbove = 64;

struct AppShownCacheEntry {
  // The library the entry belongs to: a later one at the same address must
  // not inherit it.
  std::weak_ptr<store::Store> library;
  std::string fingerprint;  // empty until one is made
  Clock::time_point checked_at;
  core::ShownRecord record;
};

// Keyed by the library instance and the app id, so another library (the
// server's after the local one) has entries of its own.
using CacheKey = std::pair<const store::Store*, std::int64_t>;

// Two page calls of one app never interleave the read, change and write of
// its record.
std::mutex cache_lock;
std::map<CacheKey, AppShownCacheEntry> app_shown_cache;

std::optional<std::int64_t> saved_app_on_screen(AppState& state, std::uint64_t task_id) {
  const std::shared_ptr<TaskSession> session = state.tasks.find(task_id);
  if (!session) return std::nullopt;
  auto conversation = session->conversation_state.try_lock();
  if (!conversation || !(*conversation)->current_app) return std::nullopt;
  return (*conversation)->current_app->id;
}

}  // namespace

void record_shown_resource(AppState& state, std::uint64_t task_id, std::string_view method,
                           const nlohmann::json& args, const nlohmann::json& answer) {
  record_shown_resource_at(state, task_id, method, args, answer, Clock::now());
}

void record_shown_resource_at(AppState& state, std::uint64_t task_id, std::string_view method,
                              const nlohmann::json& args, const nlohmann::json& answer,
                              Clock::time_point now) {
  const std::optional<core::Shown> entry = core::shown_by_call(method, args, answer);
  if (!entry || !state.store) return;
  const std::optional<std::int64_t> app_id = saved_app_on_screen(state, task_id);
  if (!app_id) return;
  const std::shared_ptr<store::Store> owner = state.store;
  store::Store& library = *owner;
  const CacheKey key{&library, *app_id};
  const auto belongs = [&](const AppShownCacheEntry& cached) { return cached.library.lock() == owner; };

  bool fresh = false;
  {
    std::lock_guard guard(cache_lock);
    const auto found = app_shown_cache.find(key);
    fresh = found != app_shown_cache.end() && belongs(found->second) &&
            now - found->second.checked_at < kFingerprintFor;
  }
  std::optional<std::string> fingerprint;
  if (!fresh) {
    const auto app = library.get(*app_id);
    if (!app || !*app) return;
    fingerprint = core::text_fingerprint((*app)->html);
  }

  std::lock_guard guard(cache_lock);
  auto found = app_shown_cache.find(key);
  if (found != app_shown_cache.end() && !belongs(found->second)) {
    app_shown_cache.erase(found);
    found = app_shown_cache.end();
  }
  if (found == app_shown_cache.end()) {
    const std::string meta_key = core::shown_record_key(*app_id);
    const auto stored = library.meta_get(meta_key);
    // A record that could not be read is left alone rather than replaced.
    if (!stored) return;
    found =
        app_shown_cache.emplace(key, AppShownCacheEntry{owner, {}, now, core::parse_shown_record(*stored)})
            .first;
  }
  AppShownCacheEntry& cached = found->second;
  if (fingerprint) {
    cached.fingerprint = std::move(*fingerprint);
    cached.checked_at = now;
  }
  // Without a fingerprint the app's version is unknown: nothing is changed.
  if (!cached.fingerprint.empty() && core::add_shown(cached.record, cached.fingerprint, *entry))
    library.meta_set(core::shown_record_key(*app_id), core::write_shown_record(cached.record));
  if (app_shown_cache.size() > kTrimAbove)
    std::erase_if(app_shown_cache,
                  [&](const auto& item) { return now - item.second.checked_at >= kFingerprintFor; });
}

}  // namespace doskel::app
