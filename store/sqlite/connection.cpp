#include "store/sqlite/connection.hpp"

#include <sqlite3.h>

#include "base/error.hpp"
#include "base/text/utf8.hpp"

#include <string>
#include <utility>

namespace doskel::store {

namespace {

Error db_error(sqlite3* db) { return Error::failed(sqlite3_errmsg(db)); }

Result<void> bind_params(Connection& db, sqlite3_stmt* stmt, const std::vector<CellValue>& params) {
  int expected = sqlite3_bind_parameter_count(stmt);
  if (expected != static_cast<int>(params.size()))
    return fail("wrong number of parameters: the statement takes " + std::to_string(expected) + ", " +
                std::to_string(params.size()) + " were given");
  for (std::size_t i = 0; i < params.size(); ++i) {
    int index = static_cast<int>(i) + 1;
    const CellValue& v = params[i];
    int rc = SQLITE_OK;
    if (std::holds_alternative<CellNull>(v)) {
      rc = sqlite3_bind_null(stmt, index);
    } else if (auto* n = std::get_if<std::int64_t>(&v)) {
      rc = sqlite3_bind_int64(stmt, index, *n);
    } else if (auto* d = std::get_if<double>(&v)) {
      rc = sqlite3_bind_double(stmt, index, *d);
    } else if (auto* s = std::get_if<std::string>(&v)) {
      rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    } else {
      auto& b = std::get<std::vector<std::uint8_t>>(v);
      // An empty vector may have no storage, and a null pointer would bind
      // NULL: an empty file must stay an empty blob. The bytes are bound
      // without a copy (a stored file would be copied once more whole):
      // they outlive the run, and the lease clears the bindings as it ends.
      rc = b.empty() ? sqlite3_bind_zeroblob(stmt, index, 0)
                     : sqlite3_bind_blob64(stmt, index, b.data(), b.size(), SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) return std::unexpected(db_error(db.raw()));
  }
  return {};
}

CellValue read_cell(sqlite3_stmt* stmt, int col) {
  switch (sqlite3_column_type(stmt, col)) {
    case SQLITE_INTEGER:
      return sqlite3_column_int64(stmt, col);
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, col);
    case SQLITE_TEXT: {
      auto* p = sqlite3_column_text(stmt, col);
      int n = sqlite3_column_bytes(stmt, col);
      // Every Text cell holds valid UTF-8: invalid bytes read as U+FFFD.
      return utf8_lossy(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)));
    }
    case SQLITE_BLOB: {
      auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, col));
      int n = sqlite3_column_bytes(stmt, col);
      return std::vector<std::uint8_t>(p, p + n);
    }
    default:
      return CellNull{};
  }
}

}  // namespace

// At most this many statements stay prepared; past it the least recently
// used one goes. SQL texts built on the fly would otherwise grow the cache
// without end.
constexpr std::size_t kCachedStatements = 128;

// One statement for one run: the connection's kept one for this SQL text
// when it is free, else a fresh one. Left, the kept one is reset with its
// parameters cleared (so it holds no read snapshot and no copy of the
// bound values), and a fresh one is finalized.
class StatementLease {
 public:
  explicit StatementLease(Connection& db) : db_(db) {}
  StatementLease(const StatementLease&) = delete;
  StatementLease& operator=(const StatementLease&) = delete;
  ~StatementLease() {
    if (!entry_) {
      sqlite3_finalize(stmt_);
      return;
    }
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    entry_->in_use = false;
  }

  Result<void> prepare(std::string_view sql, const std::vector<CellValue>& params) {
    auto& cache = db_.statements_;
    auto found = cache.find(sql);
    if (found != cache.end() && !found->second.in_use) {
      entry_ = &found->second;
      entry_->in_use = true;
      entry_->last_used = ++db_.use_clock_;
      stmt_ = entry_->stmt;
      return bind_params(db_, stmt_, params);
    }
    // A statement already running keeps running; this run gets its own.
    bool keep = found == cache.end() && make_room();
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v3(db_.raw(), sql.data(), static_cast<int>(sql.size()),
                                keep ? SQLITE_PREPARE_PERSISTENT : 0, &stmt_, &tail);
    if (rc != SQLITE_OK) return std::unexpected(db_error(db_.raw()));
    if (!stmt_) return fail("the statement is empty");
    if (tail && tail < sql.data() + sql.size()) {
      std::string_view rest(tail, sql.data() + sql.size() - tail);
      if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos)
        return fail("only one statement can be run at a time");
    }
    if (keep) {
      auto placed =
          cache.emplace(std::string(sql), Connection::CachedStatement{stmt_, true, ++db_.use_clock_});
      entry_ = &placed.first->second;
    }
    return bind_params(db_, stmt_, params);
  }

  sqlite3_stmt* get() const { return stmt_; }

 private:
  // Frees a place in a full cache; false when every kept statement is running.
  bool make_room() {
    auto& cache = db_.statements_;
    if (cache.size() < kCachedStatements) return true;
    auto oldest = cache.end();
    for (auto it = cache.begin(); it != cache.end(); ++it)
      if (!it->second.in_use && (oldest == cache.end() || it->second.last_used < oldest->second.last_used))
        oldest = it;
    if (oldest == cache.end()) return false;
    sqlite3_finalize(oldest->second.stmt);
    cache.erase(oldest);
    return true;
  }

  Connection& db_;
  sqlite3_stmt* stmt_ = nullptr;
  Connection::CachedStatement* entry_ = nullptr;
};

std::string text_as_read(std::string_view text) { return utf8_lossy(text); }

void InterruptHandle::interrupt() {
  std::lock_guard lock(mutex_);
  if (db_) sqlite3_interrupt(db_);
}

void InterruptHandle::clear() {
  std::lock_guard lock(mutex_);
  db_ = nullptr;
}

Connection::Connection(sqlite3* db) : db_(db), interrupt_(std::make_shared<InterruptHandle>(db)) {}

Result<Connection> Connection::open(const std::string& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return fail(text);
  }
  sqlite3_extended_result_codes(db, 0);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept
    : db_(other.db_),
      interrupt_(std::move(other.interrupt_)),
      statements_(std::move(other.statements_)),
      use_clock_(other.use_clock_) {
  other.db_ = nullptr;
  other.statements_.clear();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    interrupt_ = std::move(other.interrupt_);
    statements_ = std::move(other.statements_);
    use_clock_ = other.use_clock_;
    other.db_ = nullptr;
    other.statements_.clear();
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  if (interrupt_) interrupt_->clear();
  // Kept statements would hold the file open past the close.
  for (auto& [sql, kept] : statements_) sqlite3_finalize(kept.stmt);
  statements_.clear();
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

void set_busy_timeout(Connection& db, int milliseconds) { sqlite3_busy_timeout(db.raw(), milliseconds); }

Result<std::vector<StoreRow>> fetch_rows(Connection& db, std::string_view sql,
                                         const std::vector<CellValue>& params) {
  StatementLease st(db);
  if (auto ok = st.prepare(sql, params); !ok) return std::unexpected(ok.error());
  std::vector<StoreRow> rows;
  for (;;) {
    int rc = sqlite3_step(st.get());
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(db_error(db.raw()));
    // Counted after the step: a kept statement prepared again for a changed
    // schema ("SELECT *") may answer other columns than before.
    int columns = sqlite3_column_count(st.get());
    StoreRow row;
    row.reserve(columns);
    for (int c = 0; c < columns; ++c) row.push_back(read_cell(st.get(), c));
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<std::int64_t> execute_sql(Connection& db, std::string_view sql, const std::vector<CellValue>& params) {
  StatementLease st(db);
  if (auto ok = st.prepare(sql, params); !ok) return std::unexpected(ok.error());
  int rc = sqlite3_step(st.get());
  if (rc == SQLITE_ROW) return fail("the statement answered rows where none were expected");
  if (rc != SQLITE_DONE) return std::unexpected(db_error(db.raw()));
  return static_cast<std::int64_t>(sqlite3_changes64(db.raw()));
}

Result<std::int64_t> insert_sql(Connection& db, std::string_view sql, const std::vector<CellValue>& params) {
  auto changed = execute_sql(db, sql, params);
  if (!changed) return std::unexpected(changed.error());
  return static_cast<std::int64_t>(sqlite3_last_insert_rowid(db.raw()));
}

Result<void> execute_batch(Connection& db, std::string_view sql) {
  std::string text(sql);
  char* err = nullptr;
  int rc = sqlite3_exec(db.raw(), text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string message = err ? err : sqlite3_errmsg(db.raw());
    sqlite3_free(err);
    return fail(message);
  }
  return {};
}

Result<TransactionGuard> TransactionGuard::begin(Connection& db) {
  if (auto ok = execute_sql(db, "BEGIN IMMEDIATE"); !ok) return std::unexpected(ok.error());
  return TransactionGuard(db);
}

Result<void> TransactionGuard::commit() {
  auto ok = execute_sql(*db_, "COMMIT");
  if (!ok) return std::unexpected(ok.error());
  committed_ = true;
  return {};
}

TransactionGuard::~TransactionGuard() {
  if (db_ && !committed_ && sqlite3_get_autocommit(db_->raw()) == 0) (void)execute_sql(*db_, "ROLLBACK");
}

}  // namespace doskel::store
