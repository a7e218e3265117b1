#include "app/agent/pages/page_work.hpp"

#include <mutex>
#include <unordered_map>

namespace doskel::app {
namespace {

std::mutex sources_lock;
// A stopped source is dropped at once, so the map holds only the tasks
// whose pages made a call since their last cancel.
std::unordered_map<std::uint64_t, std::stop_source>& sources() {
  static auto* map = new std::unordered_map<std::uint64_t, std::stop_source>();
  return *map;
}
bool all_stopped = false;

}  // namespace

std::stop_token page_work(std::uint64_t task) {
  std::lock_guard hold(sources_lock);
  if (all_stopped) {
    std::stop_source stopped;
    stopped.request_stop();
    return stopped.get_token();
  }
  return sources()[task].get_token();
}

void stop_page_work(std::uint64_t task) {
  std::lock_guard hold(sources_lock);
  const auto found = sources().find(task);
  if (found == sources().end()) return;
  found->second.request_stop();
  sources().erase(found);
}

void stop_all_page_work() {
  std::lock_guard hold(sources_lock);
  all_stopped = true;
  for (auto& [task, source] : sources()) source.request_stop();
  sources().clear();
}

}  // namespace doskel::app
