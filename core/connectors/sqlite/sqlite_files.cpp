/*
 * Turns the `paths` setting into files, picks the one a call means and opens it with limits set on
 * the connection. The usual order is sqlite_connector_files, then pick_sqlite_database, then
 * open_sqlite_database, each handing back an error text instead of throwing for the failures it
 * expects. file_inside_folder stands apart and only answers where a file really lies.
 */
#include "core/connectors/sqlite/sqlite_files.hpp"

#include <algorithm>

#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "core/folders/home_paths.hpp"

namespace doskel::core::connectors {
namespace {

namespace fs = std::filesystem;

// How long a statement waits for another connection's lock, five seconds, before SQLite gives up
// with a busy error.
constexpr int kBusyTimeoutMs = 5000;

// A failed open can leave no connection to ask, so the text then comes from the result code alone.
std::string sqlite_error_of(sqlite3* db, int code) {
  return db ? std::string(sqlite3_errmsg(db)) : std::string(sqlite3_errstr(code));
}

}  // namespace

std::vector<fs::path> sqlite_database_paths(std::string_view paths) {
  std::vector<fs::path> files;
  std::size_t start = 0;
  while (start <= paths.size()) {
    const auto next = paths.find(';', start);
    const auto piece = trim_unicode_space(
        paths.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
    if (!piece.empty()) files.push_back(folders::resolve_user_path(piece));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  return files;
}

Result<SqliteFiles> sqlite_connector_files(const ConnectorValues& values) {
  const auto paths = values.find("paths");
  SqliteFiles found;
  if (paths != values.end()) found.files = sqlite_database_paths(paths->second);
  if (found.files.empty()) return fail("No database files are configured.");
  const auto create = values.find("create");
  // Only the exact text "true" turns this on; a missing key or other spelling leaves it off.
  found.create = create != values.end() && create->second == "true";
  return found;
}

Result<fs::path> pick_sqlite_database(const std::vector<fs::path>& files, const nlohmann::json& database) {
  if (files.empty()) return fail("No database files are configured.");
  if (!database.is_string()) return files.front();
  const std::string_view name = trim_unicode_space(database.get_ref<const std::string&>());
  if (name.empty()) return files.front();
  // The first match in list order wins. With /a/app.db and /b/app.db configured, "app.db" gives
  // the first, and the second is reached by its whole path.
  for (const fs::path& file : files)
    if (ascii_iequals(file.filename().string(), name) || ascii_iequals(file.string(), name)) return file;
  std::string list;
  for (const fs::path& file : files) {
    if (!list.empty()) list += ", ";
    list += file.has_filename() ? file.filename().string() : file.string();
  }
  return fail("`" + std::string(name) + "` is not one of the configured databases: " + list + ".");
}

Result<SqliteHandle> open_sqlite_database(bool create, const fs::path& path, bool writes) {
  // NOMUTEX drops SQLite's own lock on the connection, so two threads must not use one handle at
  // the same time.
  int flags = SQLITE_OPEN_NOMUTEX;
  if (!writes) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (create) {
      flags |= SQLITE_OPEN_CREATE;
      std::error_code ignored;
      // A failure here is ignored because the open below then fails and reports it.
      if (path.has_parent_path()) fs::create_directories(path.parent_path(), ignored);
    }
  }
  // Checked ahead of the open so that the refusal names the path, which SQLite's own message would
  // not.
  if (!(writes && create)) {
    std::error_code error;
    (void)fs::status(path, error);
    if (error || !fs::exists(path, error))
      return fail("The database file " + path.string() + " does not exist.");
  }
  // The library may take a name beginning with "file:" as a URI whatever
  // the flags say; a name that starts with a folder never does.
  const std::string name = path.is_absolute() ? path.string() : "./" + path.string();
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
  // Taken over before the result is checked, since SQLite can hand back a connection even when the
  // open fails, and that one must be closed too.
  SqliteHandle db(raw);
  if (opened != SQLITE_OK) return fail(sqlite_error_of(raw, opened));
  // A statement, or the file's own schema, reaches no file but this one:
  // VACUUM INTO writes through an attach of its own, so the attach limit
  // stops it as well as ATTACH. No extensions, no functions with side
  // effects called from the schema, no hand-written changes to the schema.
  sqlite3_limit(raw, SQLITE_LIMIT_ATTACHED, 0);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  if (const int busy = sqlite3_busy_timeout(raw, kBusyTimeoutMs); busy != SQLITE_OK)
    return fail(sqlite_error_of(raw, busy));
  (void)sqlite3_exec(raw, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  return db;
}

bool file_inside_folder(const fs::path& folder, const fs::path& file) {
  if (folder.empty()) return false;
  std::error_code error;
  const fs::path real_folder = fs::canonical(folder, error);
  if (error) return false;
  const fs::path real_file = fs::canonical(file, error);
  if (error || !fs::is_regular_file(real_file, error)) return false;
  // Compares whole path parts, not characters: for the folder /h/db, the file /h/db/x/a.db uses up
  // the folder's parts and matches, while /h/db2/a.db stops at "db2" and does not, though its text
  // starts the same.
  auto [inner, outer] =
      std::mismatch(real_file.begin(), real_file.end(), real_folder.begin(), real_folder.end());
  return outer == real_folder.end() && inner != real_file.end();
}

fs::path databases_folder() { return folders::home_dir().databases; }

}  // namespace doskel::core::connectors
