#include "app/export/screen_snapshot.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include "app/dispatch/dispatcher.hpp"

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

void register_snapshot_commands(Dispatcher& dispatcher) {
  dispatcher.add(
      "snapshot_taken",
      args(arg<std::uint64_t>("id"), arg<std::optional<std::string>>("html"),
           arg<std::optional<std::string>>("title"), arg<std::optional<double>>("width"),
           arg<std::optional<double>>("height")),
      [](CommandContext&, std::uint64_t id, std::optional<std::string> html, std::optional<std::string> title,
         std::optional<double> width, std::optional<double> height) -> CommandResult {
        std::optional<ScreenSnapshot> snapshot;
        if (html)
          snapshot =
              ScreenSnapshot{std::move(*html), title.value_or(""), width.value_or(0), height.value_or(0)};
        complete_snapshot(id, std::move(snapshot));
        return nullptr;
      });
}

}  // namespace doskel::app
