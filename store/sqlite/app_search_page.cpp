// The library screen's page for a search by text. A search for common words
// matches most of the library, so the page is counted and ordered in one
// pass over the search's own short rows (app_search_rows, kept by triggers;
// see schema.cpp) and only the page's apps are read. The rows hold each
// app's text already lowered: lowering it at every search ran ICU on every
// candidate, since every request chain holds a non-ASCII arrow.
#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <set>
#include <unordered_map>

#include "base/error.hpp"
#include "base/text/case.hpp"
#include "base/try.hpp"
#include "store/sqlite/app_page_query.hpp"
#include "store/sqlite/like_pattern.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "base/text/utf8.hpp"

namespace doskel::store {

namespace {

// Lowers the text of every app whose row a change marked stale. A text
// that is not valid UTF-8 keeps no lowered form; a search that reaches it
// fails as lowering it in the statement did.
Result<void> lower_stale_search_rows(Connection& db) {
  TRY(stale, fetch_rows(db,
                        "SELECT s.id, a.title || ' ' || a.prompt, a.title FROM app_search_rows s "
                        "JOIN apps a ON a.id = s.id WHERE s.stale = 1"));
  if (stale.empty()) return {};
  std::optional<TransactionGuard> tx;
  if (sqlite3_get_autocommit(db.raw())) {
    TRY(begun, TransactionGuard::begin(db));
    tx.emplace(std::move(begun));
  }
  for (auto& row : stale) {
    TRY(id, read_int(row, 0));
    TRY(text, read_text(row, 1));
    TRY(title, read_text(row, 2));
    const auto lowered = unicode_lower(text);
    TRY_VOID(execute_sql(
        db, "UPDATE app_search_rows SET stale = 0, lowered = ?2, lowered_title = ?3 WHERE id = ?1",
        {cell_int(id), lowered ? cell_text(*lowered) : cell_null(), cell_text(unicode_lower_lossy(title))}));
  }
  if (tx) TRY_VOID(tx->commit());
  return {};
}

struct SearchCandidate {
  std::int64_t id = 0;
  std::int64_t downloaded = 0;
  std::int64_t first = 0;   // the order's first key, larger first
  std::int64_t second = 0;  // its second key ("used" only), larger first
  std::string title;        // the name order's key
};

// SQLite's NOCASE: ASCII letters folded, bytes compared, the shorter text
// first when one begins the other.
int compare_nocase(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : static_cast<int>(c); };
    const int d = fold(static_cast<unsigned char>(a[i])) - fold(static_cast<unsigned char>(b[i]));
    if (d != 0) return d;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

}  // namespace

Result<SearchPage> search_page(Connection& db, const AppsQuery& query, std::uint64_t size, std::int64_t live,
                               const std::optional<PageKey>& after) {
  TRY_VOID(lower_stale_search_rows(db));

  const auto words = search_words(query.q);
  const bool by_name = query.sort == "name";
  const bool used = query.sort == "used";
  std::string first_key = "s.last_used_at";
  if (query.sort == "newest") first_key = "s.created_at";
  if (used) first_key = "s.use_count";
  const std::string columns = "SELECT s.id, s.lowered IS NULL, s.downloaded, " + first_key + ", " +
                              (used ? "s.last_used_at" : "0") + ", " + (by_name ? "s.title" : "''");
  std::vector<CellValue> params;
  const auto next = [&](CellValue value) {
    params.push_back(std::move(value));
    return "?" + std::to_string(params.size());
  };
  // Which live apps of the owner match; a row without its lowered text
  // (not valid UTF-8) is reported as such.
  // owner() is called on every row it is tested against; read once, it is
  // a constant.
  TRY(owner, fetch_rows(db, "SELECT owner()"));
  std::string filter =
      "s.owner = " + next(owner.empty() ? cell_text("") : owner.front().front()) + " AND s.live = 1";
  for (const auto& word : words)
    filter += " AND (s.lowered IS NULL OR s.lowered LIKE " + next(cell_text("%" + escape_like(word) + "%")) +
              " ESCAPE '\\')";
  if (query.category == "other")
    filter +=
        " AND (s.category IS NULL OR s.category = 'other' OR s.category NOT IN (SELECT id FROM categories))";
  else if (!query.category.empty())
    filter += " AND s.category = " + next(cell_text(query.category));
  const bool one_kind = query.kind == "downloaded" || query.kind == "mine";
  if (one_kind) filter += query.kind == "downloaded" ? " AND s.downloaded = 1" : " AND s.downloaded = 0";

  std::vector<SearchCandidate> found;
  // Reads the rows of `from_where`; with `most`, gives up (false) once the
  // statement has given more rows than that.
  const auto read = [&](const std::string& from_where, std::vector<CellValue> bound,
                        std::optional<std::int64_t> most) -> Result<bool> {
    found.clear();
    if (!most) found.reserve(static_cast<std::size_t>(std::max<std::int64_t>(live, 0)));
    TRY(rows, RowCursor::prepare(db, columns + ", " + (most ? "(" + filter + ")" : "1") + from_where, bound));
    for (std::int64_t seen = 0;; ++seen) {
      TRY(more, rows.next());
      if (!more) return true;
      if (most && seen >= *most) return false;
      if (rows.integer(6).value_or(0) == 0) continue;
      if (rows.integer(1).value_or(0) != 0) return fail("unicode_lower: the text is not valid UTF-8");
      SearchCandidate c;
      c.id = rows.integer(0).value_or(0);
      c.downloaded = rows.integer(2).value_or(0);
      c.first = rows.integer(3).value_or(0);
      c.second = rows.integer(4).value_or(0);
      if (by_name) {
        auto title = rows.cell(5);
        if (auto* text = std::get_if<std::string>(&title)) c.title = std::move(*text);
      }
      found.push_back(std::move(c));
    }
  };
  // The trigram index narrows the rows to those holding every trigram of
  // the longer words; the LIKE tests stay the judge of a match. Looking up
  // a listed id costs about twice reading a row in turn, so once the index
  // has listed a tenth of the library every row is read instead.
  bool done = false;
  if (const auto match = substring_index_match(words)) {
    auto bound = params;
    bound.push_back(cell_text(*match));
    TRY(whole,
        read(" FROM apps_trgm JOIN app_search_rows s ON s.id = apps_trgm.rowid WHERE apps_trgm MATCH ?" +
                 std::to_string(bound.size()),
             bound, std::max<std::int64_t>(live / 10, 100)));
    done = whole;
  }
  if (!done) TRY_VOID(read(" FROM app_search_rows s WHERE " + filter, params, std::nullopt));

  // The screen's order (app_page_query.cpp): own apps first, then the
  // order's keys, the newest id last.
  const auto before = [&](const SearchCandidate& a, const SearchCandidate& b) {
    if (!one_kind && a.downloaded != b.downloaded) return a.downloaded < b.downloaded;
    if (by_name) {
      if (const int d = compare_nocase(a.title, b.title); d != 0) return d < 0;
    } else {
      if (a.first != b.first) return a.first > b.first;
      if (a.second != b.second) return a.second > b.second;
    }
    return a.id > b.id;
  };
  SearchPage out;
  out.total = found.size();
  std::uint64_t start = std::min<std::uint64_t>(query.offset, found.size());
  if (after) {
    // After the last row of the previous page, wherever rows changed since.
    SearchCandidate key;
    key.id = after->id;
    key.downloaded = after->downloaded ? 1 : 0;
    key.first = query.sort == "newest" ? after->created_at : used ? after->use_count : after->last_used_at;
    key.second = used ? after->last_used_at : 0;
    key.title = after->title;
    std::erase_if(found, [&](const SearchCandidate& c) { return !before(key, c); });
    start = 0;
  }
  const std::uint64_t end = std::min<std::uint64_t>(start + size, found.size());
  if (start == end) return out;
  const auto stop = found.begin() + static_cast<std::ptrdiff_t>(end);
  std::partial_sort(found.begin(), stop, found.end(), before);

  std::string placeholders;
  std::vector<CellValue> ids;
  for (auto at = found.begin() + static_cast<std::ptrdiff_t>(start); at != stop; ++at) {
    if (!ids.empty()) placeholders += ',';
    ids.push_back(cell_int(at->id));
    placeholders += "?" + std::to_string(ids.size());
  }
  TRY(apps, query_app_summaries(
                db, std::string(kBriefColumns) + "FROM apps WHERE id IN (" + placeholders + ")", ids));
  std::unordered_map<std::int64_t, std::size_t> where;
  for (std::size_t i = 0; i < apps.size(); ++i) where.emplace(apps[i].id, i);
  for (auto at = found.begin() + static_cast<std::ptrdiff_t>(start); at != stop; ++at)
    if (const auto w = where.find(at->id); w != where.end()) out.apps.push_back(std::move(apps[w->second]));
  return out;
}

// The whole library used to travel to the message box for this; now the
// apps whose lowered title holds the needle are picked in one pass without
// lowering anything, and only the most recent of them have their first
// request read, until enough requests are found.
Result<std::vector<AppSummary>> SqliteStore::suggest_apps(const std::string& needle, std::uint64_t limit) {
  std::vector<AppSummary> out;
  const std::string lowered_needle = unicode_lower_lossy(needle);
  if (lowered_needle.empty() || limit == 0) return out;
  auto db = lock_connection();
  TRY_VOID(lower_stale_search_rows(db.db()));
  std::vector<std::pair<std::int64_t, std::int64_t>> holding;  // last used, id
  {
    TRY(rows, RowCursor::prepare(db.db(),
                                 "SELECT last_used_at, id FROM app_search_rows WHERE owner = ?2 "
                                 "AND live = 1 AND instr(lowered_title, ?1) > 0",
                                 {cell_text(lowered_needle), cell_text(owner_)}));
    for (;;) {
      TRY(more, rows.next());
      if (!more) break;
      holding.emplace_back(rows.integer(0).value_or(0), rows.integer(1).value_or(0));
    }
  }
  std::sort(holding.begin(), holding.end(), std::greater<>());
  std::set<std::string> given;
  for (std::size_t at = 0; at < holding.size() && out.size() < limit;) {
    // The next few, each given unless its request is empty, a typed command
    // or already given.
    std::vector<CellValue> ids;
    std::string placeholders;
    for (; at < holding.size() && ids.size() < 16; ++at) {
      if (!ids.empty()) placeholders += ',';
      ids.push_back(cell_int(holding[at].second));
      placeholders += "?" + std::to_string(ids.size());
    }
    TRY(apps, query_app_summaries(
                  db.db(), std::string(kBriefColumns) + "FROM apps WHERE id IN (" + placeholders + ")", ids));
    std::unordered_map<std::int64_t, AppSummary*> by_id;
    for (auto& app : apps) by_id.emplace(app.id, &app);
    for (const auto& id : ids) {
      const auto found = by_id.find(std::get<std::int64_t>(id));
      if (found == by_id.end()) continue;
      const std::string request(trim_unicode_space(found->second->prompt));
      if (request.empty() || request[0] == '/' || request[0] == '\\' || !given.insert(request).second)
        continue;
      out.push_back(std::move(*found->second));
      if (out.size() == limit) break;
    }
  }
  return out;
}

}  // namespace doskel::store
