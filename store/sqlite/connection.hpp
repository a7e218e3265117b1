// A SQLite connection of the library (or of a library file being exported,
// replaced or merged), the statement operations every store method uses,
// and the write transaction that rolls back unless committed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace doskel::store {

// One cell of a fetched row. The variant order is Null, Int, Real, Text, Blob.
struct CellNull {
  bool operator==(const CellNull&) const = default;
};
using CellValue = std::variant<CellNull, std::int64_t, double, std::string, std::vector<std::uint8_t>>;
using StoreRow = std::vector<CellValue>;

inline CellValue cell_null() { return CellNull{}; }
inline CellValue cell_int(std::int64_t v) { return v; }
inline CellValue cell_real(double v) { return v; }
inline CellValue cell_text(std::string v) { return v; }
inline CellValue cell_blob(std::vector<std::uint8_t> v) { return v; }

// The interrupt handle of a connection: usable from any thread, cleared when
// the connection closes so that a late interrupt does nothing.
class InterruptHandle {
 public:
  explicit InterruptHandle(sqlite3* db) : db_(db) {}
  void interrupt();
  void clear();

 private:
  std::mutex mutex_;
  sqlite3* db_;
};

class Connection {
 public:
  // Opens (read-write, created when missing, URI names accepted, no SQLite
  // mutex: callers serialise use). The SQLite error text on failure.
  static Result<Connection> open(const std::string& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* raw() const { return db_; }
  std::shared_ptr<InterruptHandle> interrupt_handle() const { return interrupt_; }

 private:
  friend class StatementLease;

  // A statement kept prepared between uses, keyed by its SQL text. `in_use`
  // marks one that is running, so that a statement run again from inside
  // its own run gets a fresh one instead.
  struct CachedStatement {
    sqlite3_stmt* stmt = nullptr;
    bool in_use = false;
    std::uint64_t last_used = 0;
  };
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  Connection(sqlite3* db);
  void close();
  sqlite3* db_ = nullptr;
  std::shared_ptr<InterruptHandle> interrupt_;
  std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> statements_;
  std::uint64_t use_clock_ = 0;
};

// How long a statement waits for another connection's lock on the file.
void set_busy_timeout(Connection& db, int milliseconds);

// Runs a statement to its end and answers every row. Parameters bind to ?1,
// ?2, ... in order; their count must equal the statement's.
Result<std::vector<StoreRow>> fetch_rows(Connection& db, std::string_view sql,
                                         const std::vector<CellValue>& params = {});
// Runs a statement that answers no rows; answers the number of rows changed.
Result<std::int64_t> execute_sql(Connection& db, std::string_view sql,
                                 const std::vector<CellValue>& params = {});
// execute_sql, then the new row's id.
Result<std::int64_t> insert_sql(Connection& db, std::string_view sql,
                                const std::vector<CellValue>& params = {});
// The text as a Text cell holding it reads back: each invalid UTF-8 sequence
// replaced by U+FFFD.
std::string text_as_read(std::string_view text);

// Runs a script of several statements without parameters.
Result<void> execute_batch(Connection& db, std::string_view sql);

// "BEGIN IMMEDIATE" ... "COMMIT"; dropped uncommitted it runs "ROLLBACK"
// (whose own failure is ignored), so the connection never stays inside a
// transaction.
class TransactionGuard {
 public:
  static Result<TransactionGuard> begin(Connection& db);
  TransactionGuard(TransactionGuard&& other) noexcept : db_(other.db_), committed_(other.committed_) {
    other.db_ = nullptr;
  }
  TransactionGuard(const TransactionGuard&) = delete;
  TransactionGuard& operator=(const TransactionGuard&) = delete;
  TransactionGuard& operator=(TransactionGuard&&) = delete;
  ~TransactionGuard();

  Result<void> commit();

 private:
  explicit TransactionGuard(Connection& db) : db_(&db) {}
  Connection* db_;
  bool committed_ = false;
};

}  // namespace doskel::store
