// Moving whole libraries in and out: what export, replacement and merge
// share (private temporary files, checking a library file before it is
// used, stepping through rows) and the time limits of replacement and merge,
// which tests shorten.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/sqlite/connection.hpp"
#include "base/error.hpp"

namespace doskel::store {

class SqliteStore;

inline constexpr std::string_view kNotDatabaseText = "that is not a database file";
inline constexpr std::string_view kNotLibraryText = "that is not a Doskel database";
inline constexpr std::string_view kSharedReplaceText =
    "a library in a shared database cannot be replaced; merge into it instead";
inline constexpr std::string_view kSlowReadText = "that file takes too long to read";
inline constexpr std::string_view kTooMuchText = "that file is too much to merge at once";
inline constexpr std::string_view kDestinationFolderText = "the destination is a folder";
inline constexpr std::string_view kDestinationLibraryText =
    "the destination is the library itself; choose another file";
inline constexpr std::string_view kExportUnreadableText =
    "the exported file did not read back as it was written";

inline constexpr std::chrono::seconds kMergeReadLimit{300};
inline constexpr std::chrono::seconds kMergeWriteLimit{120};
// How long a replacement waits for another program that holds the library.
inline constexpr std::chrono::seconds kReplaceBusyLimit{30};
// The library connection's own wait for a lock (set when it is opened).
inline constexpr int kLibraryBusyTimeoutMs = 5000;

// Replacement with its wait for a busy library given.
Result<void> replace_library_file(SqliteStore& store, const std::string& path,
                                  std::chrono::nanoseconds busy_limit);
// Merge with its limits given: copies `path` to a private temporary file
// (taken in within `read_limit`), merges the copy, removes it.
Result<nlohmann::json> merge_library_copy(SqliteStore& store, const std::string& path,
                                          std::chrono::nanoseconds read_limit,
                                          std::chrono::nanoseconds write_limit);
// Merges a private copy already taken in (checked and at the current
// version) into the store owner's library.
Result<nlohmann::json> merge_library_file(const std::string& copy_path, SqliteStore& store,
                                          std::chrono::nanoseconds write_limit);

// The folder of the temporary files of replacement and merge: "tmp" beside
// the library file (for an in-memory library a per-user folder under
// $XDG_RUNTIME_DIR or the system's temporary folder), mode 0700 and owned
// by this user.
Result<std::filesystem::path> transfer_temp_folder(const std::string& library_path);

// 32 lower-case hexadecimal digits of a new random (version 4) UUID.
Result<std::string> random_uuid_hex();

// A file this process made exclusively (mode 0600) and removes, together
// with the journal files SQLite may have left beside it, when dropped. It
// holds a lock on the file while it lives, so that a later start can tell a
// copy left by a killed run from one still in use.
class PrivateTempFile {
 public:
  // "<folder>/<prefix><random id>.sqlite", created empty.
  static Result<PrivateTempFile> create(const std::filesystem::path& folder, std::string_view prefix);
  PrivateTempFile(PrivateTempFile&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) {
    other.path_.clear();
    other.fd_ = -1;
  }
  PrivateTempFile(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(const PrivateTempFile&) = delete;
  PrivateTempFile& operator=(PrivateTempFile&&) = delete;
  ~PrivateTempFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  PrivateTempFile(std::filesystem::path p, int fd) : path_(std::move(p)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

// The note an export keeps in the temporary folder while it writes its
// temporary beside the destination (which may be on another file system,
// where nothing can be moved across whole): a killed export's temporary,
// readable sealed secrets included, is found from its note at the next
// start and removed. Nothing is noted for an in-memory library.
inline constexpr std::string_view kExportNotePrefix = "brisel-export-";
class ExportNote {
 public:
  static Result<ExportNote> create(const std::string& library_path);
  // Names the temporary; the note goes when dropped.
  Result<void> name(const std::filesystem::path& temp);

 private:
  ExportNote() = default;
  explicit ExportNote(PrivateTempFile file) : file_(std::move(file)) {}
  std::optional<PrivateTempFile> file_;
};

// Removes the private copies of replacements and merges that a killed run
// left in the temporary folder of the library at `library_path`, and the
// temporaries of exports noted there; those in use by a running transfer
// are kept.
void remove_stale_transfer_files(const std::string& library_path);

// The path names a regular file (links followed): the operating system's
// error text, or "not a regular file", when not. A pipe or a device would
// block or never end.
Result<void> check_regular_file(const std::string& path);

// Removes a database file and the journal files beside it; failures ignored.
void remove_database_files(const std::filesystem::path& path);

// The absolute form of a path, so that SQLite never reads it as a URI.
Result<std::string> absolute_path(const std::string& path);

// Opens a library file that comes from outside for reading only, with
// defensive mode on and the schema not trusted. "that is not a database
// file" when it does not open.
Result<Connection> open_outside_file(const std::string& path, bool read_only);

// Applies the acceptance rules of a library file: user_version readable,
// an `apps` table, a version this program knows, no view, only the
// library's own tables and triggers. `integrity` adds PRAGMA quick_check.
Result<void> check_library_file(Connection& db, bool integrity);

// A prepared statement stepped one row at a time, so that large tables are
// never held whole.
class RowCursor {
 public:
  static Result<RowCursor> prepare(Connection& db, std::string_view sql,
                                   const std::vector<CellValue>& params = {});
  RowCursor(RowCursor&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;
  RowCursor& operator=(RowCursor&&) = delete;
  ~RowCursor();

  // true with a row, false at the end.
  Result<bool> next();
  // Column i of the current row, type kept (text bytes as stored).
  CellValue cell(int i) const;
  std::optional<std::int64_t> integer(int i) const;

 private:
  RowCursor(Connection& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
  Connection* db_;
  sqlite3_stmt* stmt_;
};

}  // namespace doskel::store
