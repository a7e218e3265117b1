#include "app/platform/fetch/relay_gate.hpp"

#include <mutex>
#include <utility>

namespace doskel::app {

namespace {

std::mutex relay_gate_lock;
RelayOpener relay_gate_opener;

}  // namespace

void set_relay_opener(RelayOpener opener) {
  std::lock_guard guard(relay_gate_lock);
  relay_gate_opener = std::move(opener);
}

void open_way_to_relay(const std::string& address) {
  RelayOpener opener;
  {
    std::lock_guard guard(relay_gate_lock);
    opener = relay_gate_opener;
  }
  if (opener) opener(address);
}

}  // namespace doskel::app
