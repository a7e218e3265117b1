/*
 * Converts fetched SQLite rows into typed values and records, and holds small queries and helpers
 * built on that. The read functions go through cell_at() for the bounds check and then demand the
 * exact stored type: nothing is converted, and a mismatch becomes an error that prints the cell
 * through cell_debug(). Record queries pass through record_from_row(), which comes back to these
 * readers by way of read_cell(). Single-row lookups report an empty result as the no-rows error,
 * while list queries return an empty list.
 */
#include "store/sqlite/rows.hpp"

#include "base/debug_quote.hpp"
#include "base/error.hpp"
#include "base/try.hpp"
#include "store/files/file_rules.hpp"
#include "store/sqlite/record_rows.hpp"

#include <charconv>
#include <cstdio>

#include "base/text/case.hpp"

namespace doskel::store {

namespace {

std::string render_real(double d) {
  // Shortest text that reads back to the same value, always with a fraction
  // or an exponent.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, end);
  if (s == "inf") return "inf";
  if (s == "-inf") return "-inf";
  if (s == "nan" || s == "-nan") return "NaN";
  // to_chars writes a plus sign in large exponents, which is dropped: 1e+20 becomes 1e20. The next
  // line then leaves it alone because it has an exponent, while 3 becomes 3.0. Infinities and NaN
  // return earlier, or they would gain a ".0" too.
  if (auto plus = s.find("e+"); plus != std::string::npos) s.erase(plus + 1, 1);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

// The index counts from zero, as in "column 2: expected text, found Int(5)".
std::string column_error(std::size_t i, const char* expected, const CellValue& cell) {
  return "column " + std::to_string(i) + ": expected " + expected + ", found " + cell_debug(cell);
}

// The pointer refers into the row, so it is valid only while the row lives and is not resized.
Result<const CellValue*> cell_at(const StoreRow& row, std::size_t i) {
  if (i >= row.size()) return fail("no column " + std::to_string(i));
  return &row[i];
}

}  // namespace

std::string cell_debug(const CellValue& cell) {
  if (std::holds_alternative<CellNull>(cell)) return "Null";
  if (auto* n = std::get_if<std::int64_t>(&cell)) return "Int(" + std::to_string(*n) + ")";
  if (auto* d = std::get_if<double>(&cell)) return "Real(" + render_real(*d) + ")";
  if (auto* s = std::get_if<std::string>(&cell)) return "Text(" + debug_quoted(*s) + ")";
  const auto& b = std::get<std::vector<std::uint8_t>>(cell);
  std::string out = "Blob([";
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i) out += ", ";
    out += std::to_string(b[i]);
  }
  return out + "])";
}

Result<std::string> read_text(const StoreRow& row, std::size_t i) {
  TRY(cell, cell_at(row, i));
  if (auto* s = std::get_if<std::string>(cell)) return *s;
  return fail(column_error(i, "text", *cell));
}

// Moves the text out to spare a copy, so each cell should be taken once: afterwards it still holds
// a string, but with unspecified content, and a second read would not fail. On a type mismatch the
// cell is left as it was.
Result<std::string> take_text(StoreRow& row, std::size_t i) {
  TRY(cell, cell_at(row, i));
  // The row is the caller's own, so its cell may be emptied.
  if (auto* s = std::get_if<std::string>(const_cast<CellValue*>(cell))) return std::move(*s);
  return fail(column_error(i, "text", *cell));
}

Result<std::optional<std::string>> read_opt_text(const StoreRow& row, std::size_t i) {
  TRY(cell, cell_at(row, i));
  if (std::holds_alternative<CellNull>(*cell)) return std::optional<std::string>();
  if (auto* s = std::get_if<std::string>(cell)) return std::optional<std::string>(*s);
  return fail(column_error(i, "text", *cell));
}

Result<std::int64_t> read_int(const StoreRow& row, std::size_t i) {
  TRY(cell, cell_at(row, i));
  if (auto* n = std::get_if<std::int64_t>(cell)) return *n;
  return fail(column_error(i, "an integer", *cell));
}

Result<std::optional<std::int64_t>> read_opt_int(const StoreRow& row, std::size_t i) {
  TRY(cell, cell_at(row, i));
  if (std::holds_alternative<CellNull>(*cell)) return std::optional<std::int64_t>();
  if (auto* n = std::get_if<std::int64_t>(cell)) return std::optional<std::int64_t>(*n);
  return fail(column_error(i, "an integer", *cell));
}

Result<bool> read_flag(const StoreRow& row, std::size_t i) {
  TRY(n, read_int(row, i));
  return n != 0;
}

// Empty pieces are dropped and spaces are kept: "a,,b," gives "a" and "b". After the last comma
// start equals the size, which the loop condition allows; that round finds no further comma and
// ends the loop.
std::vector<std::string> split_tags(std::string_view tags) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= tags.size()) {
    std::size_t comma = tags.find(',', start);
    std::size_t end = comma == std::string_view::npos ? tags.size() : comma;
    if (end > start) out.emplace_back(tags.substr(start, end - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<VFile> vfile_from_row(const StoreRow& row) {
  TRY(f, record_from_row<VFile>(row));
  // The kind is worked out from the MIME type and name after the read, so code that builds a VFile
  // from a row must repeat this step, as query_vfiles() does.
  f.kind = vfile_kind(f.mime, f.name);
  return f;
}

Result<VFile> query_vfile(Connection& db, std::string_view sql, const std::vector<CellValue>& params) {
  TRY(rows, fetch_rows(db, sql, params));
  if (rows.empty()) return fail_no_rows();
  return vfile_from_row(rows.front());
}

Result<std::vector<VFile>> query_vfiles(Connection& db, std::string_view sql,
                                        const std::vector<CellValue>& params) {
  TRY(files, query_records<VFile>(db, sql, params));
  for (auto& f : files) f.kind = vfile_kind(f.mime, f.name);
  return files;
}

Result<VFolder> vfolder_from_row(const StoreRow& row) { return record_from_row<VFolder>(row); }

Result<AppSummary> app_summary_from_row(const StoreRow& row) { return record_from_row<AppSummary>(row); }

Result<std::vector<AppSummary>> query_app_summaries(Connection& db, std::string_view sql,
                                                    const std::vector<CellValue>& params) {
  return query_records<AppSummary>(db, sql, params);
}

// Reads the first column of the first row. A NULL there is an error rather than zero, so an
// aggregate such as max() over no rows needs a coalesce in the SQL.
Result<std::int64_t> query_int(Connection& db, std::string_view sql, const std::vector<CellValue>& params) {
  TRY(rows, fetch_rows(db, sql, params));
  if (rows.empty()) return fail_no_rows();
  return read_int(rows.front(), 0);
}

Result<std::string> app_title(Connection& db, std::int64_t app) {
  TRY(rows, fetch_rows(db, "SELECT title FROM apps WHERE id = ?1", {cell_int(app)}));
  if (rows.empty()) return fail_no_rows();
  return read_text(rows.front(), 0);
}

// Deleted versions are passed over: with versions 1, 2 and 3 and the third deleted, this returns
// version 2.
Result<LiveVersion> latest_live_version(Connection& db, std::int64_t app) {
  TRY(rows, fetch_rows(db,
                       "SELECT id, version FROM app_versions WHERE app_id = ?1 AND deleted_at IS NULL\n"
                       "                 ORDER BY version DESC LIMIT 1",
                       {cell_int(app)}));
  if (rows.empty()) return fail_no_rows();
  TRY(id, read_int(rows.front(), 0));
  TRY(version, read_int(rows.front(), 1));
  return LiveVersion{id, version};
}

// Current means that the version's title and HTML equal the app's, not that its number is the
// highest. The no-rows error stands both for a version that does not exist and for one whose
// content differs.
Result<void> version_is_current(Connection& db, std::int64_t app, std::int64_t version) {
  TRY(rows,
      fetch_rows(db,
                 "SELECT 1 FROM app_versions v JOIN apps a ON a.id = v.app_id\n"
                 "                     WHERE v.app_id = ?1 AND v.version = ?2 AND v.title = a.title AND "
                 "v.html = a.html",
                 {cell_int(app), cell_int(version)}));
  if (rows.empty()) return fail_no_rows();
  return {};
}

// A 64-bit FNV-1a hash: xor with the byte, then multiply, wrapping on overflow as unsigned
// arithmetic does. Reading bytes as unsigned char keeps values from 0x80 up from being
// sign-extended. The result is 16 lower-case digits with leading zeros, and the buffer has one
// more place for the terminator.
std::string content_hash_hex(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

void keep_recent_threads(std::vector<OpenThread>& threads, std::int64_t now) {
  // An age of exactly 43200 is kept: with now at 100000, a last of 56800 stays and 56799 goes. A
  // last later than now is kept as well.
  std::erase_if(threads, [now](const OpenThread& t) { return t.last < now && now - t.last > 43200; });
}

// Reads the turns of all owners, since the query has no owner() filter. The order puts each
// owner's turns together, by ascending id. The inner join leaves out turns whose request row is
// gone, and a request without an app gives an empty app.
Result<std::vector<ThreadTurn>> read_thread_turns(Connection& db) {
  TRY(rows, fetch_rows(
                db,
                "SELECT t.owner, t.prompt_id, t.fresh, t.started_at, p.app_id\n"
                "                 FROM turns t JOIN prompts p ON p.id = t.prompt_id ORDER BY t.owner, t.id"));
  std::vector<ThreadTurn> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TRY(owner, read_text(row, 0));
    TRY(prompt, read_int(row, 1));
    TRY(fresh, read_flag(row, 2));
    TRY(started, read_int(row, 3));
    TRY(app, read_opt_int(row, 4));
    out.push_back(ThreadTurn{std::move(owner), prompt, fresh, started, app});
  }
  return out;
}

}  // namespace doskel::store
