#include "core/tabular/tabular_sqlite.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <optional>

#include "base/files/atomic_file.hpp"
#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"

namespace doskel::tabular {
namespace {

namespace fs = std::filesystem;

enum class ColumnType { Unset, Integer, Real, Text };

const char* type_word(ColumnType type) {
  switch (type) {
    case ColumnType::Integer:
      return "INTEGER";
    case ColumnType::Real:
      return "REAL";
    default:
      return "TEXT";
  }
}

// Writers of one target take turns: the last rename wins whole, never a
// mix. Entries live while some writer holds them.
class TargetTurns {
 public:
  explicit TargetTurns(const fs::path& target) : key_(fs::absolute(target).lexically_normal().string()) {
    {
      std::lock_guard table(table_lock());
      auto& entry = entries()[key_];
      if (!entry.lock) entry.lock = std::make_shared<std::mutex>();
      ++entry.users;
      lock_ = entry.lock;
    }
    lock_->lock();
  }
  ~TargetTurns() {
    lock_->unlock();
    std::lock_guard table(table_lock());
    auto found = entries().find(key_);
    if (found != entries().end() && --found->second.users == 0) entries().erase(found);
  }
  TargetTurns(const TargetTurns&) = delete;
  TargetTurns& operator=(const TargetTurns&) = delete;

 private:
  struct Entry {
    std::shared_ptr<std::mutex> lock;
    int users = 0;
  };
  static std::mutex& table_lock() {
    static std::mutex lock;
    return lock;
  }
  static std::map<std::string, Entry>& entries() {
    static std::map<std::string, Entry> map;
    return map;
  }
  std::string key_;
  std::shared_ptr<std::mutex> lock_;
};

struct WriterDbCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct WriterStatementCloser {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using WriterDb = std::unique_ptr<sqlite3, WriterDbCloser>;
using WriterStatement = std::unique_ptr<sqlite3_stmt, WriterStatementCloser>;

std::string sqlite_text(sqlite3* db) { return sqlite3_errmsg(db); }

std::string integer_text(std::int64_t value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  return std::string(buffer, end);
}

// The shortest digits that read back as the same number, never with an
// exponent: 1e21 is written out in full.
std::string real_text(double value) {
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  if (error != std::errc()) return {};
  return std::string(buffer, end);
}

std::string header_candidate(ConstTabularRow header, std::size_t index) {
  if (index >= header.size()) return {};
  const auto& value = header[index].value;
  if (const auto* text = std::get_if<std::string>(&value)) return std::string(trim_unicode_space(*text));
  if (const auto* integer = std::get_if<std::int64_t>(&value)) return integer_text(*integer);
  if (const auto* real = std::get_if<double>(&value)) return real_text(*real);
  return {};
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An optional sign, digits with an optional point and fraction or a point
// and digits, and an optional exponent.
bool decimal_number_form(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t whole = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++whole;
  std::size_t fraction = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++fraction;
  }
  if (whole == 0 && fraction == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

std::optional<std::int64_t> integer_form(std::string_view s) {
  std::string_view digits = s;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), is_digit)) return std::nullopt;
  // from_chars takes a "-" but no "+".
  const std::string_view parsed = s[0] == '+' ? digits : s;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
  if (error != std::errc() || end != parsed.data() + parsed.size()) return std::nullopt;
  return value;
}

double real_form(std::string_view s) {
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  double value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Past a double's range: too large is infinite, too small is zero.
    const auto e = s.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && s[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  return negative ? -value : value;
}

// A byte that may start or end white space: every ASCII one is at most a
// space, every other one is not ASCII.
bool may_be_space(char c) {
  return static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) >= 0x7f;
}

CellNumber text_number(std::string_view text) {
  // Most cells need no trimming; only those that may need it pay for it.
  const std::string_view s = text.empty() || may_be_space(text.front()) || may_be_space(text.back())
                                 ? trim_unicode_space(text)
                                 : text;
  std::size_t digits = 0;
  for (const char c : s) {
    if (is_digit(c))
      ++digits;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return {};
  }
  if (digits == 0) return {};
  std::string_view unsigned_part = s;
  while (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-'))
    unsigned_part.remove_prefix(1);
  // A leading zero marks a code, not a number: 007, 00, 0123, 0e5.
  if (unsigned_part.size() >= 2 && unsigned_part[0] == '0' && unsigned_part[1] != '.') return {};
  if (const auto integer = integer_form(s)) return *integer;
  if (decimal_number_form(s)) return real_form(s);
  return {};
}

Result<void> run_sql(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return fail(sqlite_text(db));
  return {};
}

int bind_cell(sqlite3_stmt* statement, int position, const TabularCell& cell) {
  if (const auto* text = std::get_if<std::string>(&cell.value))
    return sqlite3_bind_text64(statement, position, text->data(), text->size(), SQLITE_STATIC, SQLITE_UTF8);
  if (const auto* integer = std::get_if<std::int64_t>(&cell.value))
    return sqlite3_bind_int64(statement, position, *integer);
  if (const auto* real = std::get_if<double>(&cell.value))
    return sqlite3_bind_double(statement, position, *real);
  return sqlite3_bind_null(statement, position);
}

Result<TabularTableSummary> write_one_table(sqlite3* db, TabularTable& table,
                                            std::vector<std::string>& table_names) {
  const ConstTabularRow header = std::as_const(table.rows).front();
  const std::size_t data_rows = table.rows.size() - 1;
  std::size_t width = header.size();
  for (std::size_t r = 1; r < table.rows.size(); ++r) width = std::max(width, table.rows[r].size());

  std::vector<std::string> columns;
  columns.reserve(width);
  for (std::size_t i = 0; i < width; ++i)
    unique_name(header_candidate(header, i), "column_" + std::to_string(i + 1), columns);
  const std::string name = unique_name(table.name, "table", table_names);

  // Each number is read out of its text once: a column that stays numeric
  // gets its cells replaced by the numbers found, the form they are stored
  // in; a TEXT column keeps its cells as they are.
  std::vector<ColumnType> types(width, ColumnType::Unset);
  std::vector<std::pair<std::size_t, CellNumber>> found;
  for (std::size_t i = 0; i < width; ++i) {
    found.clear();
    for (std::size_t r = 1; r < table.rows.size() && types[i] != ColumnType::Text; ++r) {
      const auto& row = table.rows[r];
      if (i >= row.size() || row[i].empty()) continue;
      CellNumber number = numeric_cell_value(row[i], table.typed_cells);
      if (std::holds_alternative<std::monostate>(number))
        types[i] = ColumnType::Text;
      else if (std::holds_alternative<double>(number))
        types[i] = ColumnType::Real;
      else if (types[i] == ColumnType::Unset)
        types[i] = ColumnType::Integer;
      if (types[i] != ColumnType::Text && std::holds_alternative<std::string>(row[i].value))
        found.emplace_back(r, std::move(number));
    }
    if (types[i] == ColumnType::Unset) types[i] = ColumnType::Text;
    if (types[i] == ColumnType::Text) continue;
    for (auto& [r, number] : found) {
      auto& cell = table.rows[r][i];
      if (const auto* integer = std::get_if<std::int64_t>(&number))
        cell.value = *integer;
      else
        cell.value = std::get<double>(number);
    }
  }

  std::string create = "CREATE TABLE " + quote_identifier(name) + " (";
  std::string insert = "INSERT INTO " + quote_identifier(name) + " VALUES (";
  for (std::size_t i = 0; i < width; ++i) {
    if (i > 0) create += ", ", insert += ", ";
    create += quote_identifier(columns[i]) + " " + type_word(types[i]);
    insert += "?";
  }
  create += ")";
  insert += ")";
  if (auto made = run_sql(db, create); !made) return std::unexpected(made.error());

  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, insert.c_str(), -1, &raw, nullptr) != SQLITE_OK) return fail(sqlite_text(db));
  const WriterStatement statement(raw);
  const TabularCell empty_cell;
  for (std::size_t r = 1; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    for (std::size_t i = 0; i < width; ++i) {
      const TabularCell& cell = i < row.size() ? row[i] : empty_cell;
      if (bind_cell(raw, static_cast<int>(i + 1), cell) != SQLITE_OK) return fail(sqlite_text(db));
    }
    if (sqlite3_step(raw) != SQLITE_DONE) return fail(sqlite_text(db));
    sqlite3_reset(raw);
  }
  return TabularTableSummary{name, width, data_rows};
}

Result<std::vector<TabularTableSummary>> write_tables(sqlite3* db, std::vector<TabularTable>& tables) {
  if (auto begun = run_sql(db, "BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  std::vector<std::string> table_names;
  std::vector<TabularTableSummary> summaries;
  summaries.reserve(tables.size());
  for (auto& table : tables) {
    auto summary = write_one_table(db, table, table_names);
    if (!summary) return std::unexpected(summary.error());
    summaries.push_back(std::move(*summary));
    // The rows are in the file now; the memory can go.
    table.rows = TabularRows();
  }
  if (auto committed = run_sql(db, "COMMIT"); !committed) return std::unexpected(committed.error());
  return summaries;
}

}  // namespace

std::string unique_name(std::string_view candidate, std::string_view fallback,
                        std::vector<std::string>& used) {
  std::string base(trim_unicode_space(candidate));
  if (base.empty()) base = std::string(fallback);
  std::string name = base;
  const auto taken = [&](const std::string& wanted) {
    return std::any_of(used.begin(), used.end(), [&](const std::string& other) {
      return other.size() == wanted.size() && ascii_iequals(other, wanted);
    });
  };
  for (std::uint64_t number = 2; taken(name); ++number) name = base + "_" + std::to_string(number);
  used.push_back(name);
  return name;
}

std::string quote_identifier(std::string_view name) {
  std::string quoted = "\"";
  for (const char c : name) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

CellNumber numeric_cell_value(const TabularCell& cell, bool typed_cells) {
  if (const auto* integer = std::get_if<std::int64_t>(&cell.value)) return *integer;
  if (const auto* real = std::get_if<double>(&cell.value)) return *real;
  const auto* text = std::get_if<std::string>(&cell.value);
  if (!text || typed_cells) return {};
  return text_number(*text);
}

Result<std::vector<TabularTableSummary>> write_tabular_sqlite(std::vector<TabularTable> tables,
                                                              const fs::path& target) {
  std::erase_if(tables, [](const TabularTable& table) { return table.rows.empty(); });
  if (tables.empty()) return fail(kNoTabularData);

  if (target.has_parent_path()) {
    std::error_code error;
    fs::create_directories(target.parent_path(), error);
    if (error) return fail(error.message());
  }

  const TargetTurns turn(target);
  // A fresh name per writer, removed on every way out unless committed.
  auto pending = PendingFile::reserve(target, 0644);
  if (!pending) return std::unexpected(pending.error());
  const fs::path& temp = pending->path();
  // A name starting "file:" may be read as a URI; one that starts with a
  // folder never is.
  const std::string name = temp.is_absolute() ? temp.string() : "./" + temp.string();
  sqlite3* raw = nullptr;
  const int opened =
      sqlite3_open_v2(name.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  WriterDb db(raw);
  if (opened != SQLITE_OK) return fail(raw ? sqlite_text(raw) : std::string(sqlite3_errstr(opened)));

  auto summaries = write_tables(raw, tables);
  if (!summaries) {
    if (!sqlite3_get_autocommit(raw)) (void)sqlite3_exec(raw, "ROLLBACK", nullptr, nullptr, nullptr);
    db.reset();
    std::error_code ignored;
    fs::remove(fs::path(temp.string() + "-journal"), ignored);
    return std::unexpected(summaries.error());
  }
  db.reset();
  if (auto placed = pending->commit(); !placed)
    return fail("Could not save " + target.string() + ": " + placed.error().message);
  return summaries;
}

}  // namespace doskel::tabular
