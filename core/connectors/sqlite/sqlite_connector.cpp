/*
 * Joins the SQLite connector's settings to the code that works on the files. Tests and tool calls
 * take the same first step, sqlite_connector_files, which turns the stored values into paths or an
 * error, and then hand over to test_sqlite_files or sqlite_tool_task. The approval check takes
 * that step too, then picks the one file the call names and looks at where it lies, which also
 * depends on the process-wide databases folder.
 */
#include "core/connectors/sqlite/sqlite_connector.hpp"

#include "base/text/utf8.hpp"
#include "core/connectors/sql/sql_privacy_fields.hpp"
#include "core/connectors/sql/sql_tools.hpp"
#include "core/connectors/sqlite/sqlite_files.hpp"
#include "core/connectors/sqlite/sqlite_tool_task.hpp"

namespace doskel::core::connectors {

std::string SqliteConnector::connector_description() const {
  return "Read and change local SQLite database files.";
}

std::string SqliteConnector::connector_guide() const {
  return "local SQLite database files. Call sqlite_schema first to learn the tables, then sqlite_query "
         "(reads) and sqlite_execute (INSERT/UPDATE/DELETE/DDL), always with `params` placeholders (?) for "
         "values. When more than one database is configured, pass `database` (a file name). Build apps so "
         "the widget calls doskel.connector(\"sqlite\", \"query\", {sql, params}) itself and keeps the data "
         "live; show values with textContent, never innerHTML.";
}

std::vector<ConnectorField> SqliteConnector::settings_fields() const {
  // sqlite_connector_files looks the values up under these same keys, so a key renamed only here
  // would leave its setting unread.
  std::vector<ConnectorField> fields{
      {.key = "paths",
       .label = "Database files",
       .required = true,
       .placeholder = "~/data/app.db; D:\\notes.db",
       .help = "Separate files with semicolons. Relative paths start in your home folder. Apps can only open "
               "files listed here."},
      {.key = "create",
       .label = "Create missing files",
       .kind = FieldKind::Bool,
       .default_value = "false",
       .help = "Create the database file if it does not exist yet."},
  };
  for (ConnectorField& field : privacy_form_fields()) fields.push_back(std::move(field));
  return fields;
}

std::vector<ConnectorTool> SqliteConnector::tool_specs() const {
  // The brace depth matters: nlohmann builds an object only from a list of pairs that start with a
  // string, and sql_tool_specs adds no property from anything but an object.
  const nlohmann::json extra{
      {"database",
       {{"type", "string"},
        {"description", "Which configured database file, by file name. Default: the first one."}}}};
  return sql_tool_specs(
      "sqlite_schema", "sqlite_query", "sqlite_execute",
      "Run ONE read-only statement (SELECT, WITH, VALUES, EXPLAIN, PRAGMA) and get the rows as objects keyed "
      "by "
      "column name. Use `?` placeholders with `params`. Integers and reals come back as numbers, text as "
      "strings, binary as base64 strings.",
      "Run ONE statement that changes data or structure (INSERT, UPDATE, DELETE, CREATE TABLE, …). Returns "
      "rows_affected and last_insert_rowid (a statement with RETURNING returns its rows). Use `?` "
      "placeholders "
      "with `params`. Never delete or drop anything the user did not ask for.",
      extra);
}

ConnectorCapabilities SqliteConnector::capabilities() const {
  return {.sql_client = SqlClient::Sqlite,
          .command_line_clients = {"sqlite3", "litecli", "sqlite_utils", "datasette"}};
}

// Folds the keys `path` and `more_paths` into `paths`, in that order. With `path` "a.db; b.db" and
// `more_paths` ";c.db", `paths` becomes "a.db; b.db; c.db". Both keys go even when `paths` is
// already filled in, and then their text is dropped.
void SqliteConnector::normalize_values(ConnectorValues& values) const {
  std::vector<std::string> older;
  for (const char* key : {"path", "more_paths"}) {
    const auto found = values.find(key);
    if (found == values.end()) continue;
    // Copied before the erase, which destroys the string `found` points to.
    older.push_back(found->second);
    values.erase(found);
  }
  const auto paths = values.find("paths");
  if (paths != values.end() && !utf8_is_blank(paths->second)) return;
  std::string joined;
  for (const std::string& text : older) {
    std::size_t start = 0;
    // `<=` lets an empty text or one ending in ";" make a last pass with an empty piece, which is
    // skipped; substr accepts a start equal to the size.
    while (start <= text.size()) {
      const auto next = text.find(';', start);
      const auto piece = trim_unicode_space(
          std::string_view(text).substr(start, next == std::string::npos ? std::string::npos : next - start));
      if (!piece.empty()) {
        if (!joined.empty()) joined += "; ";
        joined += piece;
      }
      if (next == std::string::npos) break;
      start = next + 1;
    }
  }
  // With no piece found, `paths` stays as it was, absent or blank, and sqlite_connector_files then
  // reports that no files are configured.
  if (!joined.empty()) values["paths"] = joined;
}

Result<std::string> SqliteConnector::test_values(const ConnectorValues& values) const {
  auto files = sqlite_connector_files(values);
  if (!files) return fail(files.error());
  return test_sqlite_files(*files);
}

Result<nlohmann::ordered_json> SqliteConnector::run_tool_call(const std::string& tool,
                                                              const ConnectorValues& values,
                                                              const nlohmann::json& args) const {
  auto files = sqlite_connector_files(values);
  if (!files) return fail(files.error());
  return sqlite_tool_task(SqliteTaskInput{
      .files = std::move(*files), .tool = tool, .args = args, .privacy_on = privacy_is_on(values)});
}

std::optional<std::string> SqliteConnector::describe_call(const std::string& tool,
                                                          const nlohmann::json& args) const {
  std::string label = "SQLite";
  if (args.is_object()) {
    const auto database = args.find("database");
    // The type is tested before get_ref, which throws on a value that is not a string. A call with
    // `database` "sales.db" gets the label "SQLite (sales.db)"; without a name it is plain
    // "SQLite".
    if (database != args.end() && database->is_string() && !database->get_ref<const std::string&>().empty())
      label += " (" + database->get<std::string>() + ")";
  }
  return describe_sql_call(label, tool, args);
}

// Each step that can't be settled answers false: no files configured, a name that matches none, no
// databases folder recorded. A file that does not exist yet also gets false, because
// file_inside_folder needs a real one.
bool SqliteConnector::allowed_without_asking(const ConnectorValues& values, const std::string& /*tool*/,
                                             ToolAccess access, const nlohmann::json& args) const {
  const auto files = sqlite_connector_files(values);
  if (!files) return false;
  // A null stands for a missing `database`, and pick_sqlite_database answers it with the first
  // file.
  const nlohmann::json database =
      args.is_object() && args.contains("database") ? args["database"] : nlohmann::json();
  const auto path = pick_sqlite_database(files->files, database);
  if (!path) return false;
  const std::filesystem::path folder = databases_folder();
  // Without this test an empty folder joined with "attached" would be a relative path, looked up
  // in the working directory.
  if (folder.empty()) return false;
  // Must come before the access test: files under "attached" pass for writes too, while the rest
  // of the folder passes for reads only.
  if (file_inside_folder(folder / "attached", *path)) return true;
  if (access != ToolAccess::Read) return false;
  return file_inside_folder(folder, *path);
}

}  // namespace doskel::core::connectors
