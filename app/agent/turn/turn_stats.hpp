// The statistics of a running turn, gathered as the turn goes and written as
// one row when the turn task lets go of them, however the turn ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "store/store/records/turns.hpp"

namespace doskel::app {

struct AppState;

// A guide section the prompt composition left out, with the tool patterns
// of its marker (none: it matches no tool).
struct LeftOutSection {
  std::string title;
  std::vector<std::string> tools;
};

struct ToolUseStats {
  std::vector<std::string> offered;
  std::vector<LeftOutSection> left_out;
  std::vector<std::string> called;  // once each, in the order of first call
  bool first = false;               // the conversation's first request
};

// Owned by the turn task from its first moment; only the task touches it.
// Its destructor writes the row (record_turn_stats) when armed and a model
// name was set.
class TurnStats {
 public:
  TurnStats(AppState& state, std::uint64_t task_id, bool armed);
  ~TurnStats();
  TurnStats(const TurnStats&) = delete;
  TurnStats& operator=(const TurnStats&) = delete;

  store::TurnRecord record;
  std::uint64_t task_id;
  bool armed;
  std::chrono::steady_clock::time_point started;
  std::optional<ToolUseStats> tool_use;

  AppState& state() const { return *state_; }

 private:
  AppState* state_;
};

// Turns the tool bookkeeping into the tool columns and drops it, so a second
// call does nothing.
void finish_turn_tool_stats(TurnStats& stats);

// Writes the row; a store failure goes to standard error only.
void record_turn_stats(TurnStats& stats);

}  // namespace doskel::app
