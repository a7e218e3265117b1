#include "app/agent/turn/turn_stats.hpp"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "app/platform/debug/debug_recorder.hpp"
#include "app/state/app_state.hpp"
#include "base/clock.hpp"
#include "base/diagnostics.hpp"
#include "core/prompts/prompt_block.hpp"

namespace doskel::app {

TurnStats::TurnStats(AppState& state, std::uint64_t task_id, bool armed)
    : task_id(task_id), armed(armed), started(std::chrono::steady_clock::now()), state_(&state) {
  record.outcome = "cancelled";
  record.started_at = now_unix_seconds();
}

TurnStats::~TurnStats() {
  // A destructor must not throw; whatever goes wrong here only loses a row.
  try {
    record_turn_stats(*this);
  } catch (const std::exception& e) {
    log_line_as_written(std::string("Brisel: could not record turn statistics: ") + e.what());
  } catch (...) {
    log_line_as_written("Brisel: could not record turn statistics: an unknown failure");
  }
}

void finish_turn_tool_stats(TurnStats& stats) {
  if (!stats.tool_use) return;
  ToolUseStats use = std::move(*stats.tool_use);
  stats.tool_use.reset();
  // Each tool counts once, in the order of its first call, however the
  // calls were noted.
  std::vector<std::string> called;
  for (auto& name : use.called)
    if (std::find(called.begin(), called.end(), name) == called.end()) called.push_back(std::move(name));
  use.called = std::move(called);

  std::vector<std::string> misses;
  for (const auto& section : use.left_out) {
    const bool missed = std::any_of(use.called.begin(), use.called.end(), [&](const std::string& name) {
      return core::prompts::tool_matches_patterns(section.tools, name);
    });
    if (missed) misses.push_back(section.title);
  }

  std::optional<std::vector<std::string>> unused;
  if (use.first) {
    unused.emplace();
    for (const auto& name : use.offered)
      if (std::find(use.called.begin(), use.called.end(), name) == use.called.end()) unused->push_back(name);
  }

  debug_feed_emit("tool_use",
                  nlohmann::json{{"task", stats.task_id},
                                 {"called", use.called},
                                 {"misses", misses},
                                 {"first", use.first},
                                 {"unused", unused ? nlohmann::json(*unused) : nlohmann::json()}});

  stats.record.prompt_misses = std::move(misses);
  stats.record.tools_unused = std::move(unused);
  stats.record.tools_offered = std::move(use.offered);
  stats.record.tools_called = std::move(use.called);
}

void record_turn_stats(TurnStats& stats) {
  if (!stats.armed || stats.record.model.empty()) return;
  // Written once: a second release must not add a second row.
  stats.armed = false;
  finish_turn_tool_stats(stats);
  const auto elapsed = std::chrono::steady_clock::now() - stats.started;
  stats.record.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  const auto& store = stats.state().store;
  if (!store) {
    log_line_as_written("Brisel: could not record turn statistics: the library is not open");
    return;
  }
  if (auto written = store->insert_turn(stats.record); !written)
    log_line_as_written("Brisel: could not record turn statistics: " + written.error().message);
}

}  // namespace doskel::app
