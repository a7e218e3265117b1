// One call of the SQLite connector's tools: choose the file, open it, run
// `sqlite_schema`, `sqlite_query` or `sqlite_execute`, close it. Blocking:
// the blocking pool only. Nothing is kept between calls.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/sql/sql_tools.hpp"
#include "core/connectors/sqlite/sqlite_files.hpp"

namespace doskel::core::connectors {

struct SqliteTaskInput {
  SqliteFiles files;
  std::string tool;
  nlohmann::json args;
  bool privacy_on = false;
};

Result<nlohmann::ordered_json> sqlite_tool_task(SqliteTaskInput input);

// The query tool's work on an open connection, past its argument checks.
Result<nlohmann::ordered_json> run_sqlite_query(sqlite3* db, const SqlArgs& args);

// Counts the tables of the first file, for the settings form's test button.
Result<std::string> test_sqlite_files(const SqliteFiles& files);

}  // namespace doskel::core::connectors
