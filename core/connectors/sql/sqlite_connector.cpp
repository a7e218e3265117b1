/*
 * Supplies the fixed texts, the settings form and the command-line client list that describe the
 * SQLite connector; none of it opens a database. The guide asks for the schema call before the
 * query and execute calls, since statements need the table names it gives. The form joins two
 * fields of its own to those that privacy_form_fields() yields.
 */
#include "core/connectors/sql/sqlite_connector.hpp"

#include "core/connectors/sql/sql_privacy_fields.hpp"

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
  // Appending keeps the file settings at the top of the form; the reference is non-const so that
  // std::move can hand each field over.
  for (ConnectorField& field : privacy_form_fields()) fields.push_back(std::move(field));
  return fields;
}

ConnectorCapabilities SqliteConnector::capabilities() const {
  return {.sql_client = SqlClient::Sqlite,
          .command_line_clients = {"sqlite3", "litecli", "sqlite_utils", "datasette"}};
}

}  // namespace doskel::core::connectors
