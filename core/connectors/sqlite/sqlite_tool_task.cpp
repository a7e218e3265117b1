#include "core/connectors/sqlite/sqlite_tool_task.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::connectors {
namespace {

using ojson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 5> kSqliteReadingKeywords{"select", "with", "values", "explain",
                                                                 "pragma"};

struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

bool only_space_and_comments(std::string_view rest) {
  while (true) {
    rest = trim_unicode_space_start(rest);
    if (rest.empty()) return true;
    if (rest.starts_with("--")) {
      const auto end = rest.find('\n');
      if (end == std::string_view::npos) return true;
      rest.remove_prefix(end + 1);
    } else if (rest.starts_with("/*")) {
      const auto end = rest.find("*/", 2);
      if (end == std::string_view::npos) return true;
      rest.remove_prefix(end + 2);
    } else {
      return false;
    }
  }
}

// Exactly one statement: what follows it may only be space and comments.
Result<Statement> prepare_one(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* raw = nullptr;
  const char* tail = nullptr;
  const int prepared = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, &tail);
  Statement statement(raw);
  if (prepared != SQLITE_OK) return fail(sqlite3_errmsg(db));
  const std::string_view rest =
      tail ? std::string_view(tail, static_cast<std::size_t>(sql.c_str() + sql.size() - tail))
           : std::string_view{};
  if (!only_space_and_comments(rest)) return fail("Multiple statements provided");
  if (!statement) return fail("`sql` is empty.");
  return statement;
}

Result<void> bind_param(sqlite3_stmt* statement, int index, const nlohmann::json& value) {
  int bound = SQLITE_OK;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      bound = sqlite3_bind_null(statement, index);
      break;
    case nlohmann::json::value_t::boolean:
      bound = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
      break;
    case nlohmann::json::value_t::number_integer:
      bound = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned: {
      const auto n = value.get<std::uint64_t>();
      bound = n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(n))
                  : sqlite3_bind_double(statement, index, static_cast<double>(n));
      break;
    }
    case nlohmann::json::value_t::number_float:
      bound = sqlite3_bind_double(statement, index, value.get<double>());
      break;
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      bound = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
    default: {
      const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      bound = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      break;
    }
  }
  if (bound != SQLITE_OK) return fail(sqlite3_errmsg(sqlite3_db_handle(statement)));
  return {};
}

// Values are bound by position, named placeholders too.
Result<void> bind_sqlite_params(sqlite3_stmt* statement, const std::vector<nlohmann::json>& params) {
  const auto needed = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
  if (params.size() != needed)
    return fail("Wrong number of parameters passed to query. Got " + std::to_string(params.size()) +
                ", needed " + std::to_string(needed));
  for (std::size_t i = 0; i < params.size(); ++i)
    if (auto bound = bind_param(statement, static_cast<int>(i + 1), params[i]); !bound) return bound;
  return {};
}

// The cell is read through its value: the statement's column functions each
// look the column up and check the connection's error state again. The
// value is unprotected, which only matters across threads, and the
// connection is this call's alone.
ojson sqlite_cell_to_json(sqlite3_stmt* statement, int column) {
  sqlite3_value* cell = sqlite3_column_value(statement, column);
  switch (sqlite3_value_type(cell)) {
    case SQLITE_INTEGER:
      return sqlite3_value_int64(cell);
    case SQLITE_FLOAT: {
      const double value = sqlite3_value_double(cell);
      return std::isfinite(value) ? ojson(value) : ojson(nullptr);
    }
    case SQLITE_TEXT: {
      const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(cell));
      const std::string_view text(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(cell)));
      // Most cells are plain ASCII, valid without a closer look.
      const bool ascii =
          std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      return ascii || is_valid_utf8(text) ? ojson(text) : ojson(utf8_lossy(text));
    }
    case SQLITE_BLOB: {
      const auto* bytes = static_cast<const char*>(sqlite3_value_blob(cell));
      return encode_base64(
          std::string_view(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_value_bytes(cell))));
    }
    default:
      return nullptr;
  }
}

Result<QueryResult> read_sqlite_rows(sqlite3_stmt* statement, const SqlArgs& args) {
  const int count = sqlite3_column_count(statement);
  std::vector<std::string> columns;
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    columns.emplace_back(name ? name : "");
  }
  QueryResult result(std::move(columns), args.limit);
  if (args.with_origins) {
    std::vector<std::optional<std::string>> origins;
    for (int i = 0; i < count; ++i) {
      const char* table = sqlite3_column_table_name(statement, i);
      const char* column = sqlite3_column_origin_name(statement, i);
      origins.push_back(table && column ? std::optional<std::string>(std::string(table) + "." + column)
                                        : std::nullopt);
    }
    result.origins = std::move(origins);
  }
  if (auto bound = bind_sqlite_params(statement, args.params); !bound) return fail(bound.error());
  // A row's cells are read in its keys' order, straight into the row.
  const auto cell = [statement](std::size_t i) {
    return sqlite_cell_to_json(statement, static_cast<int>(i));
  };
  while (true) {
    const int step = sqlite3_step(statement);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) return fail(sqlite3_errmsg(sqlite3_db_handle(statement)));
    if (!push_result_row_of(result, static_cast<std::size_t>(count), cell)) break;
  }
  return result;
}

Result<ojson> run_sqlite_execute(const SqliteFiles& files, const std::filesystem::path& path,
                                 const nlohmann::json& raw_args, bool privacy_on) {
  auto db = open_sqlite_database(files.create, path, true);
  if (!db) return fail(db.error());
  auto args = parse_sql_args(raw_args);
  if (!args) return fail(args.error());
  args->with_origins = privacy_on;
  auto statement = prepare_one(db->get(), args->sql);
  if (!statement) return fail(statement.error());
  sqlite3* handle = db->get();
  if (sqlite3_column_count(statement->get()) > 0) {
    auto rows = read_sqlite_rows(statement->get(), *args);
    if (!rows) return fail(rows.error());
    statement->reset();
    ojson answer = query_result_json(std::move(*rows));
    answer["rows_affected"] = sqlite3_changes64(handle);
    answer["last_insert_rowid"] = sqlite3_last_insert_rowid(handle);
    return sorted_keys(std::move(answer));
  }
  if (auto bound = bind_sqlite_params(statement->get(), args->params); !bound) return fail(bound.error());
  int step = SQLITE_ROW;
  while (step == SQLITE_ROW) step = sqlite3_step(statement->get());
  if (step != SQLITE_DONE) return fail(sqlite3_errmsg(handle));
  statement->reset();
  ojson answer = ojson::object();
  answer["last_insert_rowid"] = sqlite3_last_insert_rowid(handle);
  answer["rows_affected"] = sqlite3_changes64(handle);
  return answer;
}

Result<ojson> sqlite_table_columns(sqlite3* db, const std::string& table) {
  std::string quoted;
  for (const char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  auto statement = prepare_one(db, "PRAGMA table_info(\"" + quoted + "\")");
  if (!statement) return fail(statement.error());
  ojson columns = ojson::array();
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement->get())) == SQLITE_ROW) {
    const auto text = [&](int i) {
      const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), i));
      return utf8_lossy(value ? value : "");
    };
    ojson column = ojson::object();
    column["name"] = text(1);
    column["nullable"] = sqlite3_column_int64(statement->get(), 3) == 0;
    column["primary_key"] = sqlite3_column_int64(statement->get(), 5) > 0;
    column["type"] = text(2);
    columns.push_back(std::move(column));
  }
  if (step != SQLITE_DONE) return fail(sqlite3_errmsg(db));
  return columns;
}

Result<ojson> run_sqlite_schema(const SqliteFiles& files, const std::filesystem::path& path) {
  auto db = open_sqlite_database(files.create, path, false);
  if (!db) return fail(db.error());
  auto statement =
      prepare_one(db->get(),
                  "SELECT name, type FROM sqlite_master WHERE type IN ('table', 'view') AND name NOT "
                  "LIKE 'sqlite_%' ORDER BY type, name");
  if (!statement) return fail(statement.error());
  std::vector<std::pair<std::string, std::string>> entries;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(statement->get())) == SQLITE_ROW) {
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 0));
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(statement->get(), 1));
    entries.emplace_back(name ? name : "", type ? type : "");
  }
  if (step != SQLITE_DONE) return fail(sqlite3_errmsg(db->get()));
  statement->reset();
  ojson tables = ojson::array();
  for (const auto& [name, type] : entries) {
    auto columns = sqlite_table_columns(db->get(), name);
    if (!columns) return fail(columns.error());
    ojson table = ojson::object();
    table["columns"] = std::move(*columns);
    table["name"] = utf8_lossy(name);
    table["schema"] = nullptr;
    table["type"] = type == "view" ? "VIEW" : "TABLE";
    tables.push_back(std::move(table));
  }
  return ojson{{"tables", std::move(tables)}};
}

}  // namespace

Result<ojson> run_sqlite_query(sqlite3* db, const SqlArgs& args) {
  auto statement = prepare_one(db, args.sql);
  if (!statement) return fail(statement.error());
  if (!sqlite3_stmt_readonly(statement->get()))
    return fail("`query` only runs reads. To change data or structure use `execute`.");
  auto rows = read_sqlite_rows(statement->get(), args);
  if (!rows) return fail(rows.error());
  return query_result_json(std::move(*rows));
}

Result<ojson> sqlite_tool_task(SqliteTaskInput input) {
  const nlohmann::json database =
      input.args.is_object() && input.args.contains("database") ? input.args["database"] : nlohmann::json();
  auto path = pick_sqlite_database(input.files.files, database);
  if (!path) return fail(path.error());
  if (input.tool == "sqlite_query") {
    auto args = parse_sql_args(input.args);
    if (!args) return fail(args.error());
    args->with_origins = input.privacy_on;
    if (auto allowed = check_query_keyword(args->sql, kSqliteReadingKeywords); !allowed)
      return fail(allowed.error());
    auto db = open_sqlite_database(input.files.create, *path, false);
    if (!db) return fail(db.error());
    return run_sqlite_query(db->get(), *args);
  }
  if (input.tool == "sqlite_execute")
    return run_sqlite_execute(input.files, *path, input.args, input.privacy_on);
  if (input.tool == "sqlite_schema") return run_sqlite_schema(input.files, *path);
  return fail("Unknown SQLite tool `" + input.tool + "`.");
}

Result<std::string> test_sqlite_files(const SqliteFiles& files) {
  const std::filesystem::path& path = files.files.front();
  auto db = open_sqlite_database(files.create, path, false);
  if (!db) return fail(db.error());
  auto statement = prepare_one(
      db->get(), "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%'");
  if (!statement) return fail(statement.error());
  if (sqlite3_step(statement->get()) != SQLITE_ROW) return fail(sqlite3_errmsg(db->get()));
  const auto count = sqlite3_column_int64(statement->get(), 0);
  return "Opened " + path.string() + " (" + std::to_string(count) + " tables).";
}

}  // namespace doskel::core::connectors
