/*
 * Reduces recorded turn rows to the JSON breakdowns of the usage report. The two grouping
 * functions gather pointers to the caller's rows in an ordered map, reduce each group to counts,
 * sums and averages, and then order the entries by turns. The other two walk the rows and count
 * names held in the rows as JSON texts. Sums are taken in 128 bits and brought back to 64 at the
 * end.
 */
#include "store/report/usage_breakdowns.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "store/report/report_math.hpp"

namespace doskel::store {

namespace {

using json = nlohmann::json;

// Adding in 128 bits keeps the running total from overflowing, so saturate is needed just once, on
// the final value.
template <class F>
std::int64_t sum_of(const std::vector<const TurnStatRow*>& rows, F field) {
  __int128 total = 0;
  for (const auto* r : rows) total += field(*r);
  return saturate(total);
}

// A member when it is a text, else none.
std::optional<std::string> text_member(const json& value, const char* name) {
  if (!value.is_object()) return std::nullopt;
  auto it = value.find(name);
  if (it == value.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Unlike text_member this passes on a value of any type. An absent member becomes null, so the
// entry built from it keeps the same keys.
json member_or_null(const json& value, const char* name) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(name);
  return it == value.end() ? json(nullptr) : *it;
}

// Only a text can be shortened, so a number, list or object under this name gives null.
json excerpt_member(const json& value, const char* name) {
  auto text = text_member(value, name);
  return text ? excerpt(std::string_view(*text)) : json(nullptr);
}

// A JSON array text of any values; empty when it is absent or no array.
std::vector<json> json_list(const std::optional<std::string>& text) {
  if (!text) return {};
  // The third argument turns exceptions off: a malformed text comes back as a discarded value,
  // which the next line turns into an empty list.
  auto value = json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  return value.get<std::vector<json>>();
}

// A name that stands twice in one list counts twice.
void count_names(CountMap& counts, const std::vector<std::string>& names) {
  for (const auto& name : names) ++counts[name];
}

}  // namespace

std::vector<std::int64_t> app_sizes_kb(const std::vector<const TurnStatRow*>& rows) {
  std::vector<std::int64_t> out;
  // A row of 0 bytes adds nothing, so it doesn't pull an average down, while a row of 500 bytes
  // adds a 0. The result can thus be shorter than rows.
  for (const auto* r : rows)
    if (r->html_bytes > 0) out.push_back(r->html_bytes / 1024);
  return out;
}

json usage_by_model(const std::vector<TurnStatRow>& rows) {
  // Provider and model together form the key, so one model name under two providers gives two
  // entries. The pointers stay valid because rows is not changed while they are in use.
  std::map<std::pair<std::string, std::string>, std::vector<const TurnStatRow*>> groups;
  for (const auto& r : rows)
    if (!r.from_library && !r.model.empty()) groups[{r.provider, r.model}].push_back(&r);

  std::vector<json> entries;
  for (const auto& [key, group] : groups) {
    std::vector<const TurnStatRow*> ok;
    std::vector<std::int64_t> ok_ms, first_tokens, steps;
    std::int64_t cancelled = 0, errors = 0;
    __int128 generation = 0;
    for (const auto* r : group) {
      steps.push_back(r->steps);
      if (r->outcome == "cancelled") ++cancelled;
      if (r->outcome == "error" || r->outcome == "refused") ++errors;
      // Steps, turns and token sums cover the whole group. The lists filled below this line, and
      // the averages and percentiles taken from them, cover ok turns alone.
      if (!r->ok()) continue;
      ok.push_back(r);
      ok_ms.push_back(r->active_ms);
      if (r->first_token_ms) first_tokens.push_back(*r->first_token_ms);
      // The time after the first token: 9000 ms active with the first token at 1500 ms adds 7500.
      // Without a recorded first token the whole active time counts, and a difference of 0 or less
      // is left out.
      const __int128 spent = static_cast<__int128>(r->active_ms) - r->first_token_ms.value_or(0);
      if (spent > 0) generation += spent;
    }
    const std::int64_t output = sum_of(group, [](const TurnStatRow& r) { return r.output_tokens; });
    double per_sec = 0.0;
    // The test prevents a division by zero and leaves the rate at 0. The factor 1000 turns tokens
    // per millisecond into tokens per second: 600 tokens over 7500 ms give 80.
    if (generation >= 1)
      per_sec = std::round(static_cast<double>(output) * 1000.0 / static_cast<double>(generation));
    json entry = {
        {"avg_app_kb", int_mean(app_sizes_kb(ok))},
        {"avg_first_token_ms", int_mean(first_tokens)},
        {"avg_ms", int_mean(ok_ms)},
        {"avg_steps", float_mean(steps)},
        {"cache_read_tokens", sum_of(group, [](const TurnStatRow& r) { return r.cache_read; })},
        {"cancelled", cancelled},
        {"errors", errors},
        {"input_tokens", sum_of(group, [](const TurnStatRow& r) { return r.input_tokens; })},
        {"median_ms", percentile(ok_ms, 50)},
        {"model", key.second},
        {"ok", static_cast<std::int64_t>(ok.size())},
        {"output_tokens", output},
        {"output_tokens_per_sec", std::isfinite(per_sec) ? json(per_sec) : json(nullptr)},
        {"p90_ms", percentile(ok_ms, 90)},
        {"provider", key.first},
        {"turns", static_cast<std::int64_t>(group.size())},
    };
    entries.push_back(std::move(entry));
  }
  order_rows_by_turns(entries);
  return entries;
}

json usage_by_system_prompt(const std::vector<TurnStatRow>& rows) {
  // Turns without a recorded system prompt join no group, so the turns of the entries can add up
  // to less than the number of rows.
  std::map<std::string, std::vector<const TurnStatRow*>> groups;
  for (const auto& r : rows)
    if (!r.from_library && r.system_prompt) groups[*r.system_prompt].push_back(&r);

  std::vector<json> entries;
  for (const auto& [id, group] : groups) {
    std::vector<std::int64_t> ok_ms, inputs;
    CountMap sections, misses;
    std::int64_t with_misses = 0;
    for (const auto* r : group) {
      if (r->ok()) ok_ms.push_back(r->active_ms);
      // The prompt's size is its uncached input plus what was read from and written to the cache.
      // The cast on the first term makes the whole addition 128 bits wide.
      inputs.push_back(saturate(static_cast<__int128>(r->input_tokens) + r->cache_read + r->cache_write));
      count_names(sections, json_text_list(r->prompt_sections));
      const auto missed = json_text_list(r->prompt_misses);
      count_names(misses, missed);
      // A turn with three misses adds three to misses but one here.
      if (!missed.empty()) ++with_misses;
    }
    entries.push_back(json{
        {"avg_input_tokens", int_mean(inputs)},
        {"median_ms", percentile(ok_ms, 50)},
        {"misses", count_map_json(misses)},
        {"sections", count_map_json(sections)},
        {"system_prompt", id},
        {"turns", static_cast<std::int64_t>(group.size())},
        {"turns_with_misses", with_misses},
    });
  }
  order_rows_by_turns(entries);
  return entries;
}

json first_turn_tools(const std::vector<TurnStatRow>& rows) {
  std::int64_t turns = 0;
  CountMap unused;
  for (const auto& r : rows) {
    // Presence of the field decides, not its content: a recorded but empty list still raises turns
    // and adds no name.
    if (!r.tools_unused) continue;
    ++turns;
    count_names(unused, json_text_list(r.tools_unused));
  }
  return json{{"turns", turns}, {"unused", count_map_json(unused)}};
}

json tool_request_summary(const std::vector<TurnStatRow>& rows) {
  std::int64_t recorded = 0, with_requests = 0;
  std::vector<std::pair<const json*, std::int64_t>> requests;  // request, its turn's start
  // Owns the parsed values that requests points into. It must live as long as requests, and its
  // inner lists must not change once pointers to their elements are taken.
  std::vector<std::vector<json>> lists;
  lists.reserve(rows.size());
  CountMap granted;
  for (const auto& r : rows) {
    if (r.tool_requests) {
      // A text that is present but empty or unreadable as a list counts as recorded, yet not among
      // the turns with requests.
      ++recorded;
      lists.push_back(json_list(r.tool_requests));
      if (!lists.back().empty()) ++with_requests;
      for (const auto& request : lists.back()) requests.emplace_back(&request, r.started_at);
    }
    count_names(granted, json_text_list(r.tools_granted));
  }

  CountMap by_tool, by_outcome;
  std::map<std::string, CountMap> refused;
  std::vector<std::int64_t> clarifier;
  for (const auto& [request, at] : requests) {
    // A request that is no object or lacks the text counts under the empty name, so each of the
    // two maps adds up to the number of calls.
    ++by_tool[text_member(*request, "tool").value_or("")];
    ++by_outcome[text_member(*request, "outcome").value_or("")];
    if (!request->is_object()) continue;
    if (auto decisions = request->find("decisions"); decisions != request->end() && decisions->is_array()) {
      for (const auto& decision : *decisions) {
        if (decision.is_object()) {
          auto added = decision.find("added");
          if (added != decision.end() && added->is_boolean() && added->get<bool>()) continue;
        }
        // Reached unless added is the boolean true. A decision without that member, or with the
        // text "true" in it, therefore counts as refused.
        ++refused[text_member(decision, "name").value_or("")][text_member(decision, "why").value_or("")];
      }
    }
    if (auto ms = request->find("ms"); ms != request->end()) {
      // The unsigned test must come first, since is_number_integer is also true for unsigned
      // values. One above the signed 64-bit maximum is dropped instead of turning negative, and
      // fractions are ignored.
      if (ms->is_number_unsigned()) {
        if (ms->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          clarifier.push_back(static_cast<std::int64_t>(ms->get<std::uint64_t>()));
      } else if (ms->is_number_integer()) {
        clarifier.push_back(ms->get<std::int64_t>());
      }
    }
  }

  json asked = json::object();
  for (const auto& [name, whys] : refused) asked[name] = count_map_json(whys);
  json recent = json::array();
  // The requests follow the order of the rows, newest turn first, so these ten come from the
  // latest turns that have any. Within one turn they keep their recorded order.
  for (std::size_t i = 0; i < requests.size() && i < 10; ++i) {
    const json& request = *requests[i].first;
    recent.push_back(json{
        {"at", requests[i].second},
        {"granted", member_or_null(request, "granted")},
        {"names", member_or_null(request, "names")},
        {"outcome", member_or_null(request, "outcome")},
        {"purpose", excerpt_member(request, "purpose")},
        {"reason", excerpt_member(request, "reason")},
        {"tool", member_or_null(request, "tool")},
        {"why", member_or_null(request, "why")},
    });
  }
  return json{
      {"asked_but_not_given", std::move(asked)},
      {"avg_clarifier_ms", int_mean(clarifier)},
      {"by_outcome", count_map_json(by_outcome)},
      {"by_tool", count_map_json(by_tool)},
      {"calls", static_cast<std::int64_t>(requests.size())},
      {"granted", count_map_json(granted)},
      {"recent", std::move(recent)},
      {"turns_recorded", recorded},
      {"turns_with_requests", with_requests},
  };
}

}  // namespace doskel::store
