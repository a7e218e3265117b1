// What the three database connectors share: their three tools, the reading
// of a call's arguments, the first-keyword guard of `query`, the collection of
// rows under the row limit and the size cap, the result JSON and the text of
// the approval card. The result keys and value kinds are what the privacy
// masking reads, so they do not change. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"

namespace doskel::core::connectors {

inline constexpr std::uint64_t kSqlDefaultLimit = 1000;
inline constexpr std::uint64_t kSqlMaxLimit = 10000;
// Rows stop being taken once their counted size passes this.
inline constexpr std::uint64_t kSqlMaxResultBytes = 8'000'000;

struct SqlArgs {
  std::string sql;  // trimmed, trailing ";" removed
  std::vector<nlohmann::json> params;
  std::uint64_t limit = kSqlDefaultLimit;
  // Set by the connector when privacy is on for its settings.
  bool with_origins = false;
};

struct QueryResult {
  std::vector<std::string> columns;
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  std::optional<std::vector<std::optional<std::string>>> origins;
  std::uint64_t limit = kSqlDefaultLimit;
  // The counted size of the rows taken, less that of the reals in the rows
  // from `sized_rows` on: writing a real's digits costs more than the rest
  // of its row, so they are counted only once the cap may be near
  // (counted_result_bytes gives the whole count).
  std::uint64_t bytes = 0;
  std::size_t sized_rows = 0;
  std::size_t unsized_reals = 0;
  bool truncated = false;

  // The row keys of a row of `key_count` values, worked out once per
  // result: the keys and the order in which they are stored.
  std::size_t key_count = static_cast<std::size_t>(-1);
  std::vector<std::string> keys;
  std::vector<std::size_t> key_order;

  QueryResult(std::vector<std::string> column_names, std::uint64_t row_limit)
      : columns(std::move(column_names)), limit(row_limit) {}
};

// The schema, query and execute tools. `extra` properties (a JSON object;
// anything else adds none) follow the base ones and replace a base one of
// the same name.
std::vector<ConnectorTool> sql_tool_specs(const std::string& schema_tool, const std::string& query_tool,
                                          const std::string& execute_tool,
                                          const std::string& query_description,
                                          const std::string& execute_description,
                                          const nlohmann::json& extra);

std::string describe_sql_call(std::string_view label, std::string_view tool, const nlohmann::json& args);

Result<SqlArgs> parse_sql_args(const nlohmann::json& args);

// `keywords`: lower-case, in the order the refusal lists them.
Result<void> check_query_keyword(std::string_view sql, std::span<const std::string_view> keywords);

// False (and `truncated` set) when the row is refused: the caller stops.
// The values are moved out; the caller may fill the same vector again.
bool push_result_row(QueryResult& result, std::vector<nlohmann::ordered_json>& values);

// The length of the value's compact JSON text.
std::size_t compact_json_size(const nlohmann::ordered_json& value);

// Whether another row of `count` values is taken, as push_result_row
// decides; the row keys are planned for that count.
bool result_takes_row(QueryResult& result, std::size_t count);

// The counted size of all rows taken: their keys and values as compact JSON.
std::uint64_t counted_result_bytes(QueryResult& result);

// push_result_row for a row whose values `value_at(i)` makes in place, each
// asked for once, in the order of the row's keys: no value is moved.
template <class ValueAt>
bool push_result_row_of(QueryResult& result, std::size_t count, ValueAt&& value_at) {
  if (!result_takes_row(result, count)) return false;
  auto& rows = result.rows.get_ref<nlohmann::ordered_json::array_t&>();
  auto& fields =
      rows.emplace_back(nlohmann::ordered_json::object()).get_ref<nlohmann::ordered_json::object_t&>();
  fields.reserve(count);
  // The keys are distinct and go in sorted, so they are appended as they are.
  for (const std::size_t i : result.key_order) {
    const auto& field = fields.emplace_back(result.keys[i], value_at(i));
    result.bytes += field.first.size();
    if (field.second.is_number_float())
      ++result.unsized_reals;
    else
      result.bytes += compact_json_size(field.second);
  }
  return true;
}

nlohmann::ordered_json query_result_json(QueryResult&& result);

// The server connectors' schema answer, {"tables": [...]}, from their
// catalogue rows (schema_name, table_name, table_type, column_name,
// data_type, is_nullable, is_pk), the rows of one table adjacent.
nlohmann::ordered_json schema_rows_to_tables(const nlohmann::ordered_json& rows);

// The object's top-level keys in ascending byte order, as every object the
// tools answer has them.
nlohmann::ordered_json sorted_keys(nlohmann::ordered_json object);

}  // namespace doskel::core::connectors
