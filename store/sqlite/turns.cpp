// The statistics row every turn leaves when it ends; the usage report and
// the request threads read them back.
#include <cstdint>

#include "base/error.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

// Compact JSON; invalid UTF-8 in a text becomes U+FFFD instead of failing.
std::string compact(const nlohmann::json& value) {
  // An indent of -1 keeps the text on one line, and false leaves non-ASCII characters as UTF-8
  // instead of escaping them. The library's default error handler would throw on an invalid byte.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// An empty list is stored as the text [], not as NULL.
CellValue array_text(const std::vector<std::string>& names) { return cell_text(compact(names)); }

// An unset list becomes NULL, which keeps it distinct from a list that was recorded but is empty.
CellValue array_text(const std::optional<std::vector<std::string>>& names) {
  return names ? array_text(*names) : cell_null();
}

// Objects of the entries are written with their members in ascending order.
nlohmann::json sorted(const ojson& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    // nlohmann::json keeps object members sorted by key, so copying into it does the ordering:
    // {"b":1,"a":2} becomes {"a":2,"b":1}. The recursion orders nested objects too, while arrays
    // keep their own order.
    for (const auto& [k, v] : value.items()) out[k] = sorted(v);
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& v : value) out.push_back(sorted(v));
    return out;
  }
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>();
  // Must come before the signed test, because is_number_integer is also true for unsigned values,
  // and one above INT64_MAX would turn negative there.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) return value.get<double>();
  return nullptr;
}

CellValue opt_int(const std::optional<std::int64_t>& n) { return n ? cell_int(*n) : cell_null(); }
CellValue opt_text(const std::optional<std::string>& s) { return s ? cell_text(*s) : cell_null(); }

// The cast keeps the value only up to INT64_MAX; insert_turn turns larger counts away before it
// gets here.
CellValue token_count(std::uint64_t n) { return cell_int(static_cast<std::int64_t>(n)); }

}  // namespace

Result<void> SqliteStore::insert_turn(const TurnRecord& turn) {
  // Token counts are unsigned, SQLite integers signed: a count past that range
  // would come back negative.
  for (std::uint64_t n : {turn.usage.input, turn.usage.output, turn.usage.cache_read, turn.usage.cache_write})
    if (n > static_cast<std::uint64_t>(INT64_MAX)) return fail("a token count is too large to store");
  auto db = lock_connection();
  CellValue requests = cell_null();
  if (turn.tool_requests) {
    // Starts as an array so that a recorded but empty list is stored as []; a default json value
    // would be written as null. With no list at all the column stays NULL.
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& entry : *turn.tool_requests) entries.push_back(sorted(entry));
    requests = cell_text(compact(entries));
  }
  // The section and miss lists are stored only along with the system prompt; without one their
  // columns are NULL, whatever the lists hold.
  const bool has_prompt = turn.system_prompt.has_value();
  // The order here is the order of the placeholders: 30 values for ?1 to ?30. The insert names 31
  // columns, since owner comes first and is filled by the SQL function owner(), so a new column
  // needs its value at the same place in both lists. The source text "library" is what the usage
  // queries compare with.
  std::vector<CellValue> params = {
      opt_int(turn.prompt_id),
      opt_int(turn.app_id),
      cell_text(turn.provider),
      cell_text(turn.model),
      cell_text(turn.effort),
      cell_text(turn.from_library ? "library" : "model"),
      cell_int(turn.fresh ? 1 : 0),
      cell_text(turn.outcome),
      cell_int(turn.started_at),
      cell_int(turn.duration_ms),
      cell_int(turn.wait_ms),
      cell_int(turn.lookup_ms),
      opt_int(turn.first_token_ms),
      cell_int(turn.steps),
      cell_int(turn.tool_calls),
      cell_int(turn.renders),
      cell_int(turn.html_bytes),
      token_count(turn.usage.input),
      token_count(turn.usage.output),
      token_count(turn.usage.cache_read),
      token_count(turn.usage.cache_write),
      opt_text(turn.system_prompt),
      has_prompt ? array_text(turn.prompt_sections) : cell_null(),
      opt_text(turn.prompt_hash),
      has_prompt ? array_text(turn.prompt_misses) : cell_null(),
      array_text(turn.tools_unused),
      array_text(turn.tools_offered),
      array_text(turn.tools_called),
      array_text(turn.tools_granted),
      std::move(requests),
  };
  auto done = execute_sql(
      db.db(),
      "INSERT INTO turns(owner, prompt_id, app_id, provider, model, effort, source, fresh, outcome,\n"
      "started_at, duration_ms, wait_ms, lookup_ms, first_token_ms, steps, tool_calls,\n"
      "renders, html_bytes, input_tokens, output_tokens, cache_read, cache_write,\n"
      "system_prompt, prompt_sections, prompt_hash, prompt_misses, tools_unused,\n"
      "tools_offered, tools_called, tools_granted, tool_requests)\n"
      "VALUES (owner(), ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, "
      "?19, "
      "?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30)",
      params);
  // The result of the insert is dropped on success; the caller learns only whether it failed.
  if (!done) return std::unexpected(done.error());
  return {};
}

}  // namespace doskel::store
