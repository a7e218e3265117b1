/*
 * Keeps one process-wide list of notes behind a mutex; adding and taking both hold it, so a note
 * lands in exactly one taken batch.
 */
#include "app/platform/settings/person_notices.hpp"

#include <mutex>

namespace doskel::app {
namespace {

struct PendingNotices {
  std::mutex lock;
  nlohmann::json list = nlohmann::json::array();
};

PendingNotices& pending_notices() {
  // Never deleted, so notes can still be added while static objects are destroyed at exit.
  static auto* pending = new PendingNotices;
  return *pending;
}

}  // namespace

void add_person_notice(std::string key, nlohmann::json args) {
  auto& pending = pending_notices();
  std::lock_guard hold(pending.lock);
  // The same note twice (two crashes before the page asked) says no more.
  const nlohmann::json notice = {{"key", std::move(key)}, {"args", std::move(args)}};
  for (const auto& held : pending.list)
    if (held == notice) return;
  pending.list.push_back(notice);
}

nlohmann::json take_person_notices() {
  auto& pending = pending_notices();
  std::lock_guard hold(pending.lock);
  // Once taken, an equal note can be added again.
  return std::exchange(pending.list, nlohmann::json::array());
}

}  // namespace doskel::app
