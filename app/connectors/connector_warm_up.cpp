#include "app/connectors/connector_warm_up.hpp"

#include <future>
#include <thread>
#include <vector>

#include "app/connectors/connector_settings.hpp"
#include "app/runtime/runtime.hpp"

namespace doskel::app {

void warm_up_connectors(AppState& state, Runtime* runtime) {
  struct Kept {
    core::connectors::ConnectorRef connector;
    core::connectors::ConnectorValues values;
  };
  std::vector<Kept> kept;
  for (const auto& connector : connector_registry(state).all_connectors()) {
    if (connector->is_ready()) continue;
    auto values = connector_values_for_use(state, *connector);
    if (values) kept.push_back({connector, std::move(*values)});
  }
  if (kept.empty()) return;

  std::vector<std::future<void>> running;
  std::vector<std::jthread> threads;
  for (Kept& one : kept) {
    auto done = std::make_shared<std::promise<void>>();
    running.push_back(done->get_future());
    // The error text is dropped: the connector keeps its own account.
    auto work = [done, one = std::move(one)] {
      try {
        (void)one.connector->warm_up(one.values);
      } catch (...) {
      }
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

}  // namespace doskel::app
