// One recorded turn as the usage report reads it, and the breakdowns of the
// report computed from those rows: by model, by system prompt, the tools
// first turns left unused, and the model's requests for more tools.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace doskel::store {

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

// Integer mean truncated toward zero, 0 for no values.
std::int64_t int_mean(const std::vector<std::int64_t>& values);
// Mean in double precision, 0.0 for no values.
double float_mean(const std::vector<std::int64_t>& values);
// Each size above 0 in whole KiB, rounded down.
std::vector<std::int64_t> app_sizes_kb(const std::vector<const TurnStatRow*>& rows);

// The rows are in report order: newest turn first.
nlohmann::json usage_by_model(const std::vector<TurnStatRow>& rows);
nlohmann::json usage_by_system_prompt(const std::vector<TurnStatRow>& rows);
nlohmann::json first_turn_tools(const std::vector<TurnStatRow>& rows);
nlohmann::json tool_request_summary(const std::vector<TurnStatRow>& rows);

}  // namespace doskel::store
