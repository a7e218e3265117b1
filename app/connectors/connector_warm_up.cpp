#include "app/connectors/connector_warm_up.hpp"

#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/connectors/connector_settings.hpp"
#include "app/platform/runtime/runtime.hpp"

namespace doskel::app {
namespace {

struct ColdConnector {
  core::connectors::ConnectorRef connector;
  core::connectors::ConnectorValues values;
};

// The connectors not ready yet that the person's settings let be used.
std::vector<ColdConnector> connectors_to_warm_up(AppState& state) {
  std::vector<ColdConnector> cold;
  for (const auto& connector : connector_registry(state).all_connectors()) {
    if (connector->is_ready()) continue;
    auto values = connector_values_for_use(state, *connector);
    if (values) cold.push_back({connector, std::move(*values)});
  }
  return cold;
}

// The error text is dropped: the connector keeps its own account.
void warm_up_one(const ColdConnector& one) {
  try {
    (void)one.connector->warm_up(one.values);
  } catch (...) {
  }
}

// The ids of the connectors whose background warm-up has not ended.
struct WarmingUp {
  std::mutex lock;
  std::set<std::string> ids;
};

WarmingUp& warming_up() {
  // Never destroyed: a warm-up thread may still end while the process exits.
  static auto* warming = new WarmingUp();
  return *warming;
}

}  // namespace

void warm_up_connectors(AppState& state, Runtime* runtime) {
  std::vector<ColdConnector> cold = connectors_to_warm_up(state);
  if (cold.empty()) return;

  std::vector<std::future<void>> running;
  std::vector<std::jthread> threads;
  for (ColdConnector& one : cold) {
    auto done = std::make_shared<std::promise<void>>();
    running.push_back(done->get_future());
    auto work = [done, one = std::move(one)] {
      warm_up_one(one);
      done->set_value();
    };
    if (runtime)
      runtime->post_blocking(std::move(work));
    else
      threads.emplace_back(std::move(work));
  }
  for (auto& one : running) {
    try {
      one.wait();
    } catch (...) {
    }
  }
}

void start_connector_warm_ups(AppState& state) {
  for (ColdConnector& one : connectors_to_warm_up(state)) {
    const std::string id = one.connector->connector_id();
    {
      WarmingUp& warming = warming_up();
      std::lock_guard hold(warming.lock);
      if (!warming.ids.insert(id).second) continue;
    }
    // A thread of its own rather than a job of the runtime: a server that
    // never answers must not hold the runtime's teardown at quit either.
    std::thread([one = std::move(one), id] {
      warm_up_one(one);
      WarmingUp& warming = warming_up();
      std::lock_guard hold(warming.lock);
      warming.ids.erase(id);
    }).detach();
  }
}

}  // namespace doskel::app
