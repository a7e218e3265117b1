#include "app/files/export/screen_snapshot.hpp"

#include <mutex>
#include <utility>
#include <vector>

namespace doskel::app {

namespace {

struct WaitingSnapshots {
  std::mutex lock;
  std::vector<std::pair<std::uint64_t, SnapshotReply>> replies;
};

WaitingSnapshots& waiting() {
  static WaitingSnapshots kept;
  return kept;
}

}  // namespace

Result<ScreenSnapshot> request_screen_snapshot(AppState&, std::uint64_t, std::string_view tool) {
  return fail("`" + std::string(tool) + "` is not available on this computer.");
}

void wait_for_snapshot(std::uint64_t id, SnapshotReply reply) {
  auto& list = waiting();
  std::lock_guard held(list.lock);
  list.replies.emplace_back(id, std::move(reply));
}

bool complete_snapshot(std::uint64_t id, std::optional<ScreenSnapshot> snapshot) {
  SnapshotReply reply;
  {
    auto& list = waiting();
    std::lock_guard held(list.lock);
    auto& replies = list.replies;
    for (std::size_t i = 0; i < replies.size(); ++i) {
      if (replies[i].first != id) continue;
      reply = std::move(replies[i].second);
      // The last entry fills the place: the order does not matter.
      if (i + 1 != replies.size()) replies[i] = std::move(replies.back());
      replies.pop_back();
      break;
    }
  }
  if (!reply) return false;
  reply(std::move(snapshot));
  return true;
}

}  // namespace doskel::app
