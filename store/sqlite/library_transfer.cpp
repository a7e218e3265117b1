/*
 * Gives replacement, merge and export their private temporary files, checks a library file from
 * outside before use, and steps through its rows. A temporary is created exclusively in a private
 * folder and locked through its open descriptor, and that lock is the state shared with the
 * cleanup of stale files, which removes a leftover when it can take the lock itself. An export
 * also writes the path of its own temporary into such a file, so the cleanup can follow it. An
 * outside database is opened by open_outside_file, judged by check_library_file and read through
 * RowCursor, whose cells are valid after next() has returned true.
 */
#include "store/sqlite/library_transfer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/error.hpp"
#include "base/text/hex.hpp"
#include "base/text/percent.hpp"
#include "base/try.hpp"
#include "store/sqlite/library_shape.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"

namespace doskel::store {

namespace fs = std::filesystem;

namespace {

// A folder of our own: made with mode 0700 when missing; an existing one
// must be a real folder of this user, and is closed to others.
Result<void> ensure_private_folder(const fs::path& folder) {
  // An existing entry is not yet an error: the checks below decide whether it can be used.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return errno_fail(errno);
  struct stat st {};
  // lstat does not follow links, so a symbolic link fails the folder test even when it points to a
  // folder of this user.
  if (::lstat(folder.c_str(), &st) != 0) return errno_fail(errno);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return fail(folder.string() + " is not a private folder");
  // Any group or other bit triggers the change: 0755 & 077 is 055, so the mode becomes 0700, while
  // 0700 is left alone.
  if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return errno_fail(errno);
  return {};
}

}  // namespace

Result<std::string> random_uuid_hex() {
  unsigned char bytes[16];
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop goes on
  // from the bytes already filled.
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_fail(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  // The high half of byte 6 holds the version and the top two bits of byte 8 the variant: 0xA7
  // becomes 0x47, and 0xFF becomes 0xBF. The other 122 bits stay random.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  return hex_encode(bytes, sizeof bytes);
}

Result<fs::path> transfer_temp_folder(const std::string& library_path) {
  // An empty name and any name starting with "file:" count as in memory here, as they give no
  // plain path to put a folder beside.
  bool in_memory = library_path == ":memory:" || library_path.rfind("file:", 0) == 0 || library_path.empty();
  if (!in_memory) {
    std::error_code ec;
    fs::path library = fs::absolute(library_path, ec);
    if (ec) return fail(ec.message());
    // For "/data/lib.sqlite" this is "/data/tmp", on the library's side of the file tree.
    fs::path folder = library.parent_path() / "tmp";
    if (auto ok = ensure_private_folder(folder); !ok) return std::unexpected(ok.error());
    return folder;
  }
  fs::path base;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
      runtime && *runtime && fs::is_directory(runtime)) {
    base = fs::path(runtime) / "doskel";
  } else {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) return fail(ec.message());
    // The user id keeps users who share the system's temporary folder apart; a folder of that name
    // owned by someone else is refused below.
    base /= "doskel-" + std::to_string(::geteuid());
  }
  if (auto ok = ensure_private_folder(base); !ok) return std::unexpected(ok.error());
  return base;
}

Result<PrivateTempFile> PrivateTempFile::create(const fs::path& folder, std::string_view prefix) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    auto id = random_uuid_hex();
    if (!id) return std::unexpected(id.error());
    fs::path path = folder / (std::string(prefix) + *id + ".sqlite");
    // O_EXCL makes the creation fail if the name exists, so another file is never taken over; a
    // new id is then tried, eight times at most. Reading access is enough, since the descriptor
    // serves to hold the lock.
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return errno_fail(errno);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Kept aside because close and unlink may overwrite errno.
      int error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      return errno_fail(error);
    }
    return PrivateTempFile(std::move(path), fd);
  }
  return errno_fail(EEXIST);
}

PrivateTempFile::~PrivateTempFile() {
  // A moved-from object has an empty path. Without this test the removal would act on "-wal",
  // "-shm" and "-journal" in the current folder.
  if (!path_.empty()) remove_database_files(path_);
  // Closed only after the removal, so that no start in between takes the
  // file for a stale one.
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// The copy's own name when `name` is a transfer copy or one of its journal
// files: "brisel-<kind>-<32 hex digits>.sqlite".
std::optional<std::string> transfer_copy_name(std::string_view name) {
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    std::string_view s(suffix);
    if (name.size() > s.size() && name.substr(name.size() - s.size()) == s) {
      name.remove_suffix(s.size());
      break;
    }
  }
  constexpr std::string_view kEnd = ".sqlite";
  // The length test also keeps the subtraction below from wrapping. A full import name has 14 + 32
  // + 7 = 53 characters.
  if (name.size() < kEnd.size() + 32 || name.substr(name.size() - kEnd.size()) != kEnd) return std::nullopt;
  std::string_view head = name.substr(0, name.size() - kEnd.size() - 32);
  std::string_view id = name.substr(head.size(), 32);
  if (head != "brisel-import-" && head != "brisel-replace-" && head != "brisel-convert-" &&
      head != kExportNotePrefix)
    return std::nullopt;
  for (char c : id)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  return std::string(name);
}

// The temporary an export killed before it finished left beside its
// destination, named in the export's note. Only a hidden file of the
// name an export gives its temporary is removed.
void remove_noted_export(int note) {
  std::string noted;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(note, buffer, sizeof buffer);
    if (n <= 0) break;
    noted.append(buffer, static_cast<std::size_t>(n));
    // An overlong note is not taken for a path, and nothing is removed.
    if (noted.size() > 65536) return;
  }
  fs::path temp(noted);
  std::string name = temp.filename().string();
  // An export killed before it named its temporary leaves an empty note, which is not an absolute
  // path and ends here.
  if (!temp.is_absolute() || name.size() < 8 || name.front() != '.' || name.find('/') != std::string::npos)
    return;
  struct stat st {};
  if (::lstat(temp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  remove_database_files(temp);
}

}  // namespace

Result<ExportNote> ExportNote::create(const std::string& library_path) {
  bool in_memory = library_path == ":memory:" || library_path.rfind("file:", 0) == 0 || library_path.empty();
  if (in_memory) return ExportNote();
  TRY(folder, transfer_temp_folder(library_path));
  TRY(file, PrivateTempFile::create(folder, kExportNotePrefix));
  return ExportNote(std::move(file));
}

Result<void> ExportNote::name(const fs::path& temp) {
  // Without a note file, as for an in-memory library, naming succeeds and does nothing.
  if (!file_) return {};
  const std::string text = temp.string();
  // The held descriptor is read-only, so the file is opened a second time for writing. Closing
  // this one leaves the lock in place, because flock belongs to the first opening. Truncation lets
  // a later name replace an earlier one.
  int fd = ::open(file_->path().c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno_fail(errno);
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int error = errno;
      ::close(fd);
      return errno_fail(error);
    }
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return {};
}

void remove_stale_transfer_files(const std::string& library_path) {
  bool in_memory = library_path == ":memory:" || library_path.rfind("file:", 0) == 0 || library_path.empty();
  if (in_memory) return;
  std::error_code ec;
  fs::path folder = fs::absolute(library_path, ec).parent_path() / "tmp";
  if (ec) return;
  // A copy and its journals give the same name, so the set handles them once, and removal starts
  // after the folder has been read.
  std::set<std::string> copies;
  for (const auto& entry : fs::directory_iterator(folder, ec))
    if (auto name = transfer_copy_name(entry.path().filename().string())) copies.insert(*name);
  for (const auto& name : copies) {
    fs::path path = folder / name;
    // O_NONBLOCK keeps a pipe of that name from blocking the start; a symbolic link fails to open
    // and is skipped.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
      // Journal files whose copy is gone.
      if (errno == ENOENT) remove_database_files(path);
      continue;
    }
    // Getting the lock at once shows that no running transfer holds the file.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The note is read before it is removed: if this run is killed in between, the next start
      // still finds the export's temporary.
      if (name.starts_with(kExportNotePrefix)) remove_noted_export(fd);
      remove_database_files(path);
    }
    ::close(fd);
  }
}

Result<void> check_regular_file(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno_fail(errno);
  if (S_ISDIR(st.st_mode)) return errno_fail(EISDIR);
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  return {};
}

void remove_database_files(const fs::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((path.string() + suffix).c_str());
}

Result<std::string> absolute_path(const std::string& path) {
  if (path.empty()) return errno_fail(ENOENT);
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return fail(ec.message());
  return abs.string();
}

// For reading only, "/a/b?.sqlite" becomes "file:/a/b%3F.sqlite?mode=ro"; unencoded, the question
// mark would end the path and begin the parameters.
Result<Connection> open_outside_file(const std::string& path, bool read_only) {
  auto abs = absolute_path(path);
  if (!abs) return fail(std::string(kNotDatabaseText));
  // A read-only opening must never create the file; the URI form says so.
  std::string name = read_only ? "file:" + percent_encode(*abs, "/._~-") + "?mode=ro" : *abs;
  auto db = Connection::open(name);
  if (!db) return fail(std::string(kNotDatabaseText));
  // The file is someone else's work: its schema may not call functions with
  // side effects, and nothing read from it may corrupt it further.
  sqlite3_db_config(db->raw(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(db->raw(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  return db;
}

Result<void> check_library_file(Connection& db, bool integrity) {
  auto not_library = [] { return fail(std::string(kNotLibraryText)); };
  auto version = query_int(db, "PRAGMA user_version");
  if (!version) {
    // A file that is no SQLite database at all fails its first read so.
    if (sqlite3_errcode(db.raw()) == SQLITE_NOTADB) return fail(std::string(kNotDatabaseText));
    return not_library();
  }
  auto apps = query_int(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'apps'");
  if (!apps || *apps == 0) return not_library();
  // Tested after the `apps` table, so an unrelated database with a high user_version is not called
  // a newer library, and before the structure, which a newer version may have changed.
  if (*version > kSchemaVersion) return fail(std::string(kNewerLibraryText));
  auto views = query_int(db, "SELECT count(*) FROM sqlite_master WHERE type = 'view'");
  if (!views || *views != 0) return not_library();
  TRY_VOID(check_library_objects(db, *version));
  if (integrity) {
    auto check = fetch_rows(db, "PRAGMA quick_check");
    // quick_check answers with a single row "ok", or with rows describing problems, so one row
    // alone proves nothing until its text is compared.
    if (!check || check->size() != 1) return not_library();
    auto answer = read_text(check->front(), 0);
    if (!answer || *answer != "ok") return not_library();
  }
  return {};
}

Result<RowCursor> RowCursor::prepare(Connection& db, std::string_view sql,
                                     const std::vector<CellValue>& params) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed because a string_view need not end in a zero byte.
  if (sqlite3_prepare_v2(db.raw(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK)
    return fail(sqlite3_errmsg(db.raw()));
  // The cursor owns the statement from here, so each failed return below finalizes it. It keeps a
  // pointer to the connection, which must outlive it.
  RowCursor cursor(db, stmt);
  // SQLite reads an unbound parameter as NULL without complaint, so a mismatch is caught here.
  if (sqlite3_bind_parameter_count(stmt) != static_cast<int>(params.size()))
    return fail("wrong number of parameters");
  for (std::size_t i = 0; i < params.size(); ++i) {
    // Parameters count from 1, while the columns in cell() count from 0.
    int index = static_cast<int>(i) + 1;
    int rc = SQLITE_OK;
    const CellValue& v = params[i];
    if (std::holds_alternative<CellNull>(v))
      rc = sqlite3_bind_null(stmt, index);
    else if (auto* n = std::get_if<std::int64_t>(&v))
      rc = sqlite3_bind_int64(stmt, index, *n);
    else if (auto* d = std::get_if<double>(&v))
      rc = sqlite3_bind_double(stmt, index, *d);
    else if (auto* s = std::get_if<std::string>(&v))
      rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    else {
      auto& b = std::get<std::vector<std::uint8_t>>(v);
      rc = sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_TRANSIENT);
    }
    if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db.raw()));
  }
  return cursor;
}

// Finalizing a null statement does nothing, which covers a moved-from cursor.
RowCursor::~RowCursor() { sqlite3_finalize(stmt_); }

Result<bool> RowCursor::next() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  // Callers must stop at false: another step would run the statement again from its start.
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_->raw()));
}

CellValue RowCursor::cell(int i) const {
  switch (sqlite3_column_type(stmt_, i)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt_, i);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, i);
    case SQLITE_TEXT: {
      auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
      // The text is fetched before its byte count, so the count belongs to the UTF-8 form; zero
      // bytes inside the text are kept.
      return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, i)));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, i));
      // SQLite gives a null pointer for an empty blob; with length 0 the range is empty and so is
      // the vector.
      return std::vector<std::uint8_t>(p, p + sqlite3_column_bytes(stmt_, i));
    }
    default:
      return CellNull{};
  }
}

std::optional<std::int64_t> RowCursor::integer(int i) const {
  // No conversion is made: NULL, the text "5" and the real 5.0 all give none.
  if (sqlite3_column_type(stmt_, i) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt_, i);
}

}  // namespace doskel::store
