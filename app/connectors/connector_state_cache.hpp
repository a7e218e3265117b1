// The short-lived copy of every connector's stored state, a field of the
// application state. Only app/connectors/connector_settings touches it: the
// lock is held across a reload from the library, so callers arriving
// meanwhile wait and then use the fresh map; no other lock is taken while
// it is held but the library's own and the registry's read lock.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "store/store/records/connectors.hpp"

namespace doskel::app {

struct ConnectorStateCache {
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Loaded {
    TimePoint at;
    std::map<std::string, store::ConnectorState> states;
  };

  std::mutex mutex;
  std::optional<Loaded> loaded;
  // The monotonic clock; tests set their own.
  std::function<TimePoint()> clock;
};

}  // namespace doskel::app
