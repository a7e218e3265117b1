/*
 * Builds the complete usage report from rows that were read beforehand. One pass sorts the turns
 * into pointer lists of new builds, refinements and reopened apps, from which the timings, the
 * averages per model turn and the slowest builds are computed. Outcome counts and token totals run
 * over all rows instead, and the breakdown functions add their own parts. The rows must come
 * newest first, because the time of the first turn and the list of recent turns are taken by
 * position.
 */
#include "store/report/usage_report.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "store/report/report_math.hpp"
#include "store/report/usage_breakdowns.hpp"

namespace doskel::store {

namespace {

using json = nlohmann::json;

constexpr std::string_view kNotes =
    "Timings exclude time spent waiting for the user (approvals, choices). Turns recorded before statistics "
    "existed are absent. Token counts are 0 for servers that do not report usage.";

std::int64_t count_outcome(const std::vector<TurnStatRow>& rows, std::string_view outcome) {
  return std::count_if(rows.begin(), rows.end(), [&](const TurnStatRow& r) { return r.outcome == outcome; });
}

// Takes a list of rows as well as a list of plain numbers, since field receives the element
// itself. The total saturates once, after the last addition.
template <class Rows, class F>
std::int64_t sum_of(const Rows& rows, F field) {
  __int128 total = 0;
  for (const auto& r : rows) total += field(r);
  return saturate(total);
}

std::vector<std::int64_t> active_ms_of(const std::vector<const TurnStatRow*>& rows) {
  std::vector<std::int64_t> out;
  out.reserve(rows.size());
  for (const auto* r : rows) out.push_back(r->active_ms);
  return out;
}

// JSON has no form for infinity or NaN, so null stands in for them.
json float_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json buckets_json(const std::vector<ActivityBucket>& buckets) {
  // Starting from an array makes an empty list come out as [] and not as null. The buckets keep
  // the order they are given in.
  json out = json::array();
  for (const auto& b : buckets)
    out.push_back(
        json{{"from_library", b.from_library}, {"label", b.label}, {"tokens", b.tokens}, {"turns", b.turns}});
  return out;
}

}  // namespace

json usage_report(const UsageRows& data, std::int64_t generated_at) {
  const std::vector<TurnStatRow>& rows = data.turns;

  std::vector<const TurnStatRow*> model_built, reopened, new_builds, refinements;
  std::vector<std::int64_t> first_tokens;
  for (const auto& r : rows) {
    // A library turn that did not end ok enters none of the lists and shows up only in the figures
    // over all rows.
    if (r.from_library && r.ok()) reopened.push_back(&r);
    if (!r.model_built()) continue;
    model_built.push_back(&r);
    (r.fresh ? new_builds : refinements).push_back(&r);
    // Turns without a recorded first token are left out of the average instead of counting as 0.
    if (r.first_token_ms) first_tokens.push_back(*r.first_token_ms);
  }
  const auto build_ms = active_ms_of(new_builds);
  const auto refine_ms = active_ms_of(refinements);
  const auto reopen_ms = active_ms_of(reopened);

  // The outcome counts include library turns, so ok equals built_by_model plus
  // reopened_from_library. An outcome other than the four counted here appears only in total.
  const json turns = {
      {"built_by_model", static_cast<std::int64_t>(model_built.size())},
      {"cancelled", count_outcome(rows, "cancelled")},
      {"errors", count_outcome(rows, "error") + count_outcome(rows, "refused")},
      {"new_builds", static_cast<std::int64_t>(new_builds.size())},
      {"ok", count_outcome(rows, "ok")},
      {"refinements", static_cast<std::int64_t>(refinements.size())},
      {"reopened_from_library", static_cast<std::int64_t>(reopened.size())},
      {"total", static_cast<std::int64_t>(rows.size())},
  };

  const std::int64_t build_median = percentile(build_ms, 50);
  // Assumes that each reopened app would otherwise have taken a median build. With 4 reopened
  // apps, a median of 60000 ms and 2000 ms spent reopening in all, the estimate is 238000 ms.
  const __int128 saved = static_cast<__int128>(reopened.size()) * build_median -
                         sum_of(reopen_ms, [](std::int64_t v) { return v; });
  // The fastest and slowest builds need the test for an empty list, because min_element and
  // max_element then return the end, which must not be read. An estimate below 1 is reported as 0,
  // so slow reopening never shows as negative savings.
  const json timing = {
      {"avg_first_token", int_mean(first_tokens)},
      {"build",
       {{"avg", int_mean(build_ms)},
        {"fastest", build_ms.empty() ? 0 : *std::min_element(build_ms.begin(), build_ms.end())},
        {"median", build_median},
        {"p90", percentile(build_ms, 90)},
        {"slowest", build_ms.empty() ? 0 : *std::max_element(build_ms.begin(), build_ms.end())}}},
      {"estimated_time_saved_by_library", saved < 1 ? 0 : saturate(saved)},
      {"refinement",
       {{"avg", int_mean(refine_ms)},
        {"median", percentile(refine_ms, 50)},
        {"p90", percentile(refine_ms, 90)}}},
      {"reopen", {{"avg", int_mean(reopen_ms)}, {"median", percentile(reopen_ms, 50)}}},
  };

  const std::int64_t input = sum_of(rows, [](const TurnStatRow& r) { return r.input_tokens; });
  const std::int64_t output = sum_of(rows, [](const TurnStatRow& r) { return r.output_tokens; });
  const std::int64_t cache_read = sum_of(rows, [](const TurnStatRow& r) { return r.cache_read; });
  const std::int64_t cache_write = sum_of(rows, [](const TurnStatRow& r) { return r.cache_write; });
  const __int128 prompt_tokens = static_cast<__int128>(input) + cache_read + cache_write;
  double hit_ratio = 0.0;
  // The share of all prompt tokens that came from the cache, to three decimals: 3000 read beside
  // 1000 input and 500 written give 0.667. Without prompt tokens it stays 0 and nothing is divided
  // by zero.
  if (prompt_tokens > 0)
    hit_ratio =
        std::round(static_cast<double>(cache_read) / static_cast<double>(prompt_tokens) * 1000.0) / 1000.0;
  // These feed averages per model turn, so they come from successful model turns alone, unlike the
  // totals above.
  std::vector<std::int64_t> model_outputs, model_steps;
  for (const auto* r : model_built) {
    model_outputs.push_back(r->output_tokens);
    model_steps.push_back(r->steps);
  }
  const json tokens = {
      {"avg_output_per_model_turn", int_mean(model_outputs)},
      {"cache_hit_ratio", float_or_null(hit_ratio)},
      {"cache_read", cache_read},
      {"cache_write", cache_write},
      {"input", input},
      {"output", output},
  };
  // The two averages cover model-built turns, while tool_calls is the sum over all rows, failed
  // ones included.
  const json work = {
      {"avg_app_kb", int_mean(app_sizes_kb(model_built))},
      {"avg_steps", float_or_null(float_mean(model_steps))},
      {"tool_calls", sum_of(rows, [](const TurnStatRow& r) { return r.tool_calls; })},
  };

  // Sorts a copy of the pointers; the rows stay where they are. The sort is stable and starts from
  // newest first, so of two builds that took equally long the newer one comes first.
  std::vector<const TurnStatRow*> slowest = model_built;
  std::stable_sort(slowest.begin(), slowest.end(),
                   [](const TurnStatRow* a, const TurnStatRow* b) { return a->active_ms > b->active_ms; });
  json slowest_builds = json::array();
  for (std::size_t i = 0; i < slowest.size() && i < 5; ++i) {
    const auto& r = *slowest[i];
    slowest_builds.push_back(json{{"model", r.model},
                                  {"ms", r.active_ms},
                                  {"output_tokens", r.output_tokens},
                                  {"prompt", excerpt(std::string_view(r.prompt))},
                                  {"steps", r.steps}});
  }
  // Takes turns of any outcome. A reopened app shows a fixed label in place of a model name.
  json recent_turns = json::array();
  for (std::size_t i = 0; i < rows.size() && i < 12; ++i) {
    const auto& r = rows[i];
    recent_turns.push_back(json{{"at", r.started_at},
                                {"model", r.from_library ? std::string("(library)") : r.model},
                                {"ms", r.active_ms},
                                {"outcome", r.outcome},
                                {"output_tokens", r.output_tokens},
                                {"prompt", excerpt(std::string_view(r.prompt))},
                                {"system_prompt", r.system_prompt ? json(*r.system_prompt) : json(nullptr)},
                                {"tool_calls", r.tool_calls}});
  }

  // nlohmann::json keeps object keys sorted by name, so the order of these assignments does not
  // show in the output.
  json report = json::object();
  report["scope"] = "own";
  report["people"] = nullptr;
  report["generated_at"] = generated_at;
  // The last row is the oldest. Without rows there is none to read, hence the null.
  report["first_turn_at"] = rows.empty() ? json(nullptr) : json(rows.back().started_at);
  report["turns"] = turns;
  report["timing_ms"] = timing;
  report["work"] = work;
  report["tokens"] = tokens;
  report["by_model"] = usage_by_model(rows);
  report["by_system_prompt"] = usage_by_system_prompt(rows);
  report["first_turn_tools"] = first_turn_tools(rows);
  report["tool_requests"] = tool_request_summary(rows);
  report["by_day"] = buckets_json(data.by_day);
  report["by_hour_of_day"] = buckets_json(data.by_hour);
  report["slowest_builds"] = std::move(slowest_builds);
  report["recent_turns"] = std::move(recent_turns);
  json most_used = json::array();
  for (const auto& app : data.most_used) most_used.push_back(json{{"title", app.title}, {"uses", app.uses}});
  report["library"] = json{{"most_used", std::move(most_used)},
                           {"prompts_logged", data.prompts_logged},
                           {"saved_apps", data.saved_apps}};
  report["notes"] = std::string(kNotes);
  return report;
}

}  // namespace doskel::store
