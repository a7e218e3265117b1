// What a running turn reads, for the benchmarks that stream into one: a
// task of its own, a state without a library, and the turn over them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "app/agent/turn/turn_request.hpp"
#include "app/agent/turn/turn_setup.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "app/agent/turn/turn_stats.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "app/state/app_state.hpp"

namespace doskel::bench {

struct BenchTurn {
  explicit BenchTurn(std::uint64_t task) : session(task) {}

  app::AppState state;
  std::unique_ptr<app::Runtime> runtime =
      std::make_unique<app::Runtime>([](std::function<void()> work) { work(); }, 1, 1, 1);
  app::TurnServices services;
  app::TurnRequest request;
  app::TaskSession session;
  app::TurnStats stats{state, session.task_id, false};
  app::TurnContext context{state, *runtime, services, request, session, stats, {}};
  app::TurnSetup setup;
  app::ConversationState conversation;
  app::TurnState turn{context, setup, conversation};
};

}  // namespace doskel::bench
