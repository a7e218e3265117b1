// What the usage report is computed from, as the library's reader hands it
// over: the owner's recorded turns, turn counts by local day and hour, the
// most-used apps and two library counts. Plain values, no library access.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace doskel::store {

// One recorded turn.
struct TurnStatRow {
  std::int64_t started_at = 0;
  std::int64_t active_ms = 0;  // the turn's time without waiting for the person
  std::optional<std::int64_t> first_token_ms;
  std::int64_t steps = 0;
  std::int64_t tool_calls = 0;
  std::int64_t html_bytes = 0;
  std::int64_t input_tokens = 0;
  std::int64_t output_tokens = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_write = 0;
  bool from_library = false;
  bool fresh = false;
  std::string outcome;
  std::string provider;
  std::string model;
  std::string prompt;
  std::optional<std::string> system_prompt;
  std::optional<std::string> prompt_sections;
  std::optional<std::string> prompt_misses;
  std::optional<std::string> tools_unused;
  std::optional<std::string> tools_granted;
  std::optional<std::string> tool_requests;

  bool ok() const { return outcome == "ok"; }
  bool model_built() const { return !from_library && ok(); }
};

// The turns of one local day or hour of the day.
struct ActivityBucket {
  std::string label;
  std::int64_t turns = 0;
  std::int64_t from_library = 0;
  std::int64_t tokens = 0;
};

struct MostUsedApp {
  std::string title;
  std::int64_t uses = 0;
};

struct UsageRows {
  std::vector<TurnStatRow> turns;       // newest first
  std::vector<ActivityBucket> by_day;   // the newest 14 days, oldest first
  std::vector<ActivityBucket> by_hour;  // by hour of the day, ascending
  std::vector<MostUsedApp> most_used;   // most used first, at most 5
  std::int64_t saved_apps = 0;
  std::int64_t prompts_logged = 0;
};

}  // namespace doskel::store
