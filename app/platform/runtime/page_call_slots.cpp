/*
 * Counts running calls per page under one lock and ties each count to a shared handle, whose last
 * copy gives the slot back.
 */
#include "app/platform/runtime/page_call_slots.hpp"

#include <mutex>
#include <unordered_map>

namespace doskel::app {
namespace {

std::mutex page_slots_lock;
// A page is in the map only while it has a call in flight.
std::unordered_map<std::string, std::size_t>& page_slots() {
  // Never deleted, so a handle released during static destruction still finds the map.
  static auto* map = new std::unordered_map<std::string, std::size_t>();
  return *map;
}

void give_back_page_slot(const std::string& page) {
  std::lock_guard hold(page_slots_lock);
  const auto found = page_slots().find(page);
  if (found != page_slots().end() && --found->second == 0) page_slots().erase(found);
}

}  // namespace

std::shared_ptr<void> take_page_call_slot(std::string page) {
  {
    std::lock_guard hold(page_slots_lock);
    // Creates a missing entry at 0, which then passes the check; a refusal meets only a full entry
    // and leaves no empty one behind.
    std::size_t& held = page_slots()[page];
    if (held >= kPageCallsInFlight) return nullptr;
    ++held;
  }
  auto* kept = new std::string(std::move(page));
  return std::shared_ptr<void>(kept, [](void* slot) {
    auto* name = static_cast<std::string*>(slot);
    // Must precede the delete, as the name is the map key.
    give_back_page_slot(*name);
    delete name;
  });
}

}  // namespace doskel::app
