#include "app/pages/shown_records.hpp"

#include <mutex>

#include "app/state/app_state.hpp"
#include "core/pages/shown_record.hpp"

namespace doskel::app {
namespace {

// Two page calls of one app never interleave the read, change and write of
// its record.
std::mutex record_lock;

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
  const std::optional<core::Shown> entry = core::shown_by_call(method, args, answer);
  if (!entry || !state.store) return;
  const std::optional<std::int64_t> app_id = saved_app_on_screen(state, task_id);
  if (!app_id) return;
  const auto app = state.store->get(*app_id);
  if (!app || !*app) return;
  const std::string fingerprint = core::text_fingerprint((*app)->html);
  const std::string key = core::shown_record_key(*app_id);

  std::lock_guard guard(record_lock);
  const auto stored = state.store->meta_get(key);
  // A record that could not be read is left alone rather than replaced.
  if (!stored) return;
  core::ShownRecord record = core::parse_shown_record(*stored);
  if (core::add_shown(record, fingerprint, *entry))
    state.store->meta_set(key, core::write_shown_record(record));
}

}  // namespace doskel::app
