// The SQLite connector's database files: the `paths` setting read into
// files, the choice of the file a call names, the opening of one, and the
// folders whose files need no approval. Any thread; opening a file blocks.
#pragma once

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"

namespace doskel::core::connectors {

struct SqliteFiles {
  std::vector<std::filesystem::path> files;  // at least one
  bool create = false;
};

// The files of a `paths` value, each resolved as the person means it
// ("~", home-relative, absolute); blank entries skipped.
std::vector<std::filesystem::path> sqlite_database_paths(std::string_view paths);
// "No database files are configured." when `paths` names none.
Result<SqliteFiles> sqlite_connector_files(const ConnectorValues& values);
// By file name, then whole path, ASCII case ignored; a blank or non-text
// `database` picks the first file.
Result<std::filesystem::path> pick_sqlite_database(const std::vector<std::filesystem::path>& files,
                                                   const nlohmann::json& database);

struct SqliteCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

// Read-only unless `writes`; a missing file is an error unless the call
// writes with `create`, which makes the file and its folders. The
// connection can attach nothing, load no extension and takes no URI names:
// a statement (or a database's own schema) reaches no file but this one.
Result<SqliteHandle> open_sqlite_database(bool create, const std::filesystem::path& path, bool writes);

// An existing regular file inside `folder` at any depth, both made
// canonical first (links resolved); false when either can't be.
bool file_inside_folder(const std::filesystem::path& folder, const std::filesystem::path& file);
// The databases folder of the process-wide path slot; empty until recorded.
std::filesystem::path databases_folder();

}  // namespace doskel::core::connectors
