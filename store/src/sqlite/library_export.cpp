// Writing the owner's library into a new library file. The file is built
// under a temporary name beside the destination and renamed into place only
// when complete, so a failed export leaves whatever was there before.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "base/try.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace fs = std::filesystem;

namespace {

std::unexpected<Error> errno_fail(int error) { return fail(std::strerror(error)); }

// An empty file beside the destination, removed when dropped unless kept.
class ExportTemp {
 public:
  static Result<ExportTemp> create(const fs::path& destination) {
    fs::path folder = destination.parent_path();
    std::string pattern = (folder / ("." + destination.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(pattern.data());
    if (fd < 0) return errno_fail(errno);
    // The mode a newly created library file gets.
    mode_t mask = ::umask(0);
    ::umask(mask);
    int chmod_error = ::fchmod(fd, 0644 & ~mask) == 0 ? 0 : errno;
    ::close(fd);
    ExportTemp temp(pattern);
    if (chmod_error) return errno_fail(chmod_error);
    return temp;
  }
  ExportTemp(ExportTemp&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ExportTemp(const ExportTemp&) = delete;
  ExportTemp& operator=(const ExportTemp&) = delete;
  ExportTemp& operator=(ExportTemp&&) = delete;
  ~ExportTemp() {
    if (!path_.empty()) remove_database_files(path_);
  }

  const std::string& path() const { return path_; }

  // Flushes the file and renames it over the destination.
  Result<void> put_in_place(const fs::path& destination) {
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno_fail(errno);
    int sync_error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    if (sync_error) return errno_fail(sync_error);
    if (::rename(path_.c_str(), destination.c_str()) != 0) return errno_fail(errno);
    // The rename done, the name is the destination's; only the leftover
    // journal files of the temporary name remain to clean.
    std::string old = path_;
    path_.clear();
    for (const char* suffix : {"-wal", "-shm", "-journal"}) ::unlink((old + suffix).c_str());
    int dir = ::open(destination.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
    return {};
  }

 private:
  explicit ExportTemp(std::string p) : path_(std::move(p)) {}
  std::string path_;
};

struct CopyStep {
  const char* table;
  const char* condition;
};

constexpr std::array<CopyStep, 16> kCopyPlan = {{
    {"categories", "1"},
    {"vfolders", "owner = owner()"},
    {"apps", "owner = owner()"},
    {"prompts", "owner = owner()"},
    {"turns", "owner = owner()"},
    {"vfiles", "owner = owner()"},
    {"allowed_hosts", "owner = owner()"},
    {"folders", "owner = owner()"},
    {"meta", "owner = owner()"},
    {"connectors", "owner = owner()"},
    {"connector_values", "owner = owner()"},
    {"connector_plugins", "owner = owner()"},
    {"app_versions", "app_id IN (SELECT id FROM main.apps WHERE owner = owner())"},
    {"app_windows", "app_id IN (SELECT id FROM main.apps WHERE owner = owner())"},
    {"app_thumbs", "app_id IN (SELECT id FROM main.apps WHERE owner = owner())"},
    {"vfile_data", "file_id IN (SELECT id FROM main.vfiles WHERE owner = owner())"},
}};

constexpr std::array<const char*, 4> kClearDangling = {
    "UPDATE export.turns SET app_id = NULL\nWHERE app_id NOT IN (SELECT id FROM export.apps)",
    "UPDATE export.turns SET prompt_id = NULL\nWHERE prompt_id NOT IN (SELECT id FROM export.prompts)",
    "UPDATE export.prompts SET app_id = NULL\nWHERE app_id NOT IN (SELECT id FROM export.apps)",
    "UPDATE export.prompts SET root_id = NULL\nWHERE root_id NOT IN (SELECT id FROM export.prompts)",
};

// Copies the rows of main.<table> that meet the condition into
// export.<table>, with every owner written as ''. Table names and
// conditions come only from the copy plan.
Result<void> copy_owner_rows(Connection& db, std::string_view table, std::string_view condition) {
  auto names = fetch_rows(db, "SELECT name FROM pragma_table_info('" + std::string(table) + "', 'main')");
  if (!names) return std::unexpected(names.error());
  std::string columns;
  std::string values;
  for (const auto& row : *names) {
    auto name = read_text(row, 0);
    if (!name) return std::unexpected(name.error());
    std::string quoted = "\"" + *name + "\"";
    if (!columns.empty()) {
      columns += ", ";
      values += ", ";
    }
    columns += quoted;
    values += *name == "owner" ? std::string("''") : quoted;
  }
  std::string sql = "INSERT OR REPLACE INTO export." + std::string(table) + " (" + columns + ") SELECT " +
                    values + " FROM main." + std::string(table) + " WHERE " + std::string(condition);
  return execute_batch(db, sql);
}

// Detaches the export schema when dropped (after any rollback).
struct ExportDetach {
  Connection* db;
  ~ExportDetach() {
    if (db) (void)execute_batch(*db, "DETACH DATABASE export");
  }
};

// A library database shared by several owners: only the owner's rows, in a
// file that looks like a one-person library.
Result<void> export_owner_rows(Connection& db, const std::string& target) {
  {
    auto out = Connection::open(target);
    if (!out) return std::unexpected(out.error());
    TRY_VOID(init_schema(*out));
    TRY_VOID(fetch_rows(*out, "PRAGMA journal_mode = DELETE"));
  }
  TRY_VOID(execute_sql(db, "ATTACH DATABASE ?1 AS export", {cell_text(target)}));
  ExportDetach detach{&db};
  {
    auto tx = TransactionGuard::begin(db);
    if (!tx) return std::unexpected(tx.error());
    TRY_VOID(execute_batch(db, "PRAGMA defer_foreign_keys = ON"));
    for (const auto& step : kCopyPlan) TRY_VOID(copy_owner_rows(db, step.table, step.condition));
    for (const char* clear : kClearDangling) TRY_VOID(execute_batch(db, clear));
    TRY_VOID(tx->commit());
  }
  detach.db = nullptr;
  return execute_batch(db, "DETACH DATABASE export");
}

}  // namespace

Result<void> SqliteStore::export_library(const std::string& path) {
  auto destination = absolute_path(path);
  if (!destination) return std::unexpected(destination.error());
  std::error_code ec;
  if (fs::is_directory(*destination, ec)) return fail(std::string(kDestinationFolderText));
  auto temp = ExportTemp::create(*destination);
  if (!temp) return std::unexpected(temp.error());
  {
    auto db = lock_connection();
    if (owner_.empty()) {
      TRY_VOID(execute_sql(db.db(), "VACUUM INTO ?1", {cell_text(temp->path())}));
    } else {
      TRY_VOID(export_owner_rows(db.db(), temp->path()));
    }
  }
  return temp->put_in_place(*destination);
}

}  // namespace doskel::store
