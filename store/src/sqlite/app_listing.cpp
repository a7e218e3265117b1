// The read-only views of the library: every app, the recently used ones, a
// search by text, change signatures, a chosen set, and the filtered, sorted
// and paged view of the library screen. None of them writes.
#include <algorithm>
#include <limits>

#include "store/sqlite/like_pattern.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "base/text/case.hpp"

namespace doskel::store {

namespace {

constexpr std::size_t kMostIds = 500;
constexpr std::uint64_t kPageMost = 1000;

// The summary row with the whole request chain.
constexpr std::string_view kSummaryColumns =
    "SELECT id, title, prompt, use_count, created_at, last_used_at, language, public, "
    "provider = 'shared', category, design_system, completed ";

// The summary row with the chain's first request only.
constexpr std::string_view kBriefColumns =
    "SELECT id, title, substr(prompt, 1, instr(prompt || ' \xE2\x86\x92 ', ' \xE2\x86\x92 ') - 1), "
    "use_count, created_at, last_used_at, language, public, "
    "provider = 'shared', category, design_system, completed ";

// Apps in the trash keep their rows with deleted_at set, so a query that leaves this condition out
// would list them too.
constexpr std::string_view kLive = "owner = owner() AND deleted_at IS NULL";

// Counts and limits travel as unsigned; SQLite integers are signed.
std::int64_t as_sql_int(std::uint64_t n) {
  // A plain cast could turn a huge limit negative, and SQLite reads a negative LIMIT as no limit.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

// The result is pasted into the SQL text, so only these fixed strings are returned; an unknown or
// empty sort falls back to the last used first.
std::string order_key(std::string_view sort) {
  if (sort == "newest") return "created_at DESC";
  if (sort == "used") return "use_count DESC, last_used_at DESC";
  if (sort == "name") return "title COLLATE NOCASE";
  return "last_used_at DESC";
}

}  // namespace

Result<std::vector<AppSummary>> SqliteStore::list_apps() {
  auto db = lock_connection();
  return query_app_summaries(
      db.db(),
      std::string(kSummaryColumns) + "FROM apps WHERE " + std::string(kLive) + " ORDER BY last_used_at DESC",
      {});
}

Result<std::vector<AppSummary>> SqliteStore::app_briefs(std::uint64_t limit) {
  auto db = lock_connection();
  return query_app_summaries(db.db(),
                             std::string(kBriefColumns) + "FROM apps WHERE " + std::string(kLive) +
                                 " ORDER BY last_used_at DESC LIMIT ?1",
                             {cell_int(as_sql_int(limit))});
}

// The trimmed query is looked for as one piece of text, not word by word, in the title and prompt
// joined by a space; an empty one matches every live app. The HTML is cast to a blob because
// length() of text counts characters, not bytes.
Result<std::vector<AppInfo>> SqliteStore::app_infos(const std::string& query, std::uint64_t limit) {
  const std::string text(trim_whitespace(query));
  auto db = lock_connection();
  auto rows =
      fetch_rows(db.db(),
                 "SELECT a.id, a.title, a.prompt, length(CAST(a.html AS BLOB)), a.use_count, a.created_at, "
                 "a.updated_at, a.last_used_at, "
                 "(SELECT count(*) FROM app_versions v WHERE v.app_id = a.id AND v.deleted_at IS NULL) "
                 "FROM apps a WHERE a.owner = owner() AND a.deleted_at IS NULL "
                 "AND (?1 = '' OR instr(lower(a.title || ' ' || a.prompt), lower(?1)) > 0) "
                 "ORDER BY a.updated_at DESC LIMIT ?2",
                 {cell_text(text), cell_int(as_sql_int(limit))});
  if (!rows) return std::unexpected(rows.error());
  std::vector<AppInfo> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    AppInfo info;
    // The order must follow columns 3 to 8 of the SELECT, which the loop below reads by position;
    // a new number needs its place in both.
    std::int64_t* ints[] = {&info.html_bytes, &info.use_count,    &info.created_at,
                            &info.updated_at, &info.last_used_at, &info.versions};
    auto id = read_int(row, 0);
    if (!id) return std::unexpected(id.error());
    auto title = read_text(row, 1);
    if (!title) return std::unexpected(title.error());
    auto prompt = read_text(row, 2);
    if (!prompt) return std::unexpected(prompt.error());
    for (std::size_t i = 0; i < std::size(ints); ++i) {
      auto n = read_int(row, 3 + i);
      if (!n) return std::unexpected(n.error());
      *ints[i] = *n;
    }
    info.id = *id;
    info.title = std::move(*title);
    info.prompt = std::move(*prompt);
    out.push_back(std::move(info));
  }
  return out;
}

// Gives each live app's id with a hash over its listed fields, so a caller can see which apps
// changed by comparing hashes. The prompt enters only by its length: an edit that keeps the length
// shows only if another field, such as updated_at, changes.
Result<std::vector<std::pair<std::int64_t, std::string>>> SqliteStore::app_revs() {
  auto db = lock_connection();
  // The bars keep neighbouring values apart, so 1 and 23 do not read like 12 and 3. In SQL,
  // joining with NULL gives NULL, so without coalesce one empty column would wipe out the whole
  // signature.
  auto rows =
      fetch_rows(db.db(),
                 "SELECT id, title || '|' || length(prompt) || '|' || updated_at || '|' || use_count || "
                 "'|' || last_used_at || '|' || public || '|' || coalesce(category, '') || '|' || "
                 "coalesce(design_system, '') || '|' || coalesce(provider, '') || '|' || "
                 "coalesce(language, '') || '|' || completed "
                 "FROM apps WHERE owner = owner() AND deleted_at IS NULL ORDER BY id");
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::pair<std::int64_t, std::string>> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto id = read_int(row, 0);
    if (!id) return std::unexpected(id.error());
    auto signature = read_text(row, 1);
    if (!signature) return std::unexpected(signature.error());
    out.emplace_back(*id, content_hash_hex(*signature));
  }
  return out;
}

// Answers in last-used order, not in the order of the ids. An id that is unknown, in the trash or
// another owner's is left out without an error, and a repeated id gives one row.
Result<std::vector<AppSummary>> SqliteStore::apps_by_ids(const std::vector<std::int64_t>& ids) {
  if (ids.size() > kMostIds)
    return fail("at most " + std::to_string(kMostIds) + " apps can be asked for at once");
  if (ids.empty()) return std::vector<AppSummary>{};
  std::string placeholders;
  std::vector<CellValue> params;
  params.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) placeholders += ',';
    // Placeholders count from 1 and match the order of params: two ids give "?1,?2".
    placeholders += '?' + std::to_string(i + 1);
    params.push_back(cell_int(ids[i]));
  }
  auto db = lock_connection();
  return query_app_summaries(db.db(),
                             std::string(kSummaryColumns) + "FROM apps WHERE " + std::string(kLive) +
                                 " AND id IN (" + placeholders + ") ORDER BY last_used_at DESC",
                             params);
}

// Builds one condition and one parameter list, used by both the filtered count and the page, so
// total and rows follow the same filter. Each parameter is pushed before its number is written,
// which makes params.size() its placeholder number.
Result<AppsPage> SqliteStore::apps_page(const AppsQuery& query) {
  std::string condition(kLive);
  std::vector<CellValue> params;
  // Each word adds its own AND, so an app must contain all of them, in any order, in its title or
  // prompt.
  for (const auto& word : search_words(query.q)) {
    params.push_back(cell_text("%" + escape_like(word) + "%"));
    condition +=
        " AND unicode_lower(title || ' ' || prompt) LIKE ?" + std::to_string(params.size()) + " ESCAPE '\\'";
  }
  // Besides apps without a category, this gathers those whose category is not in the categories
  // table, which would otherwise show under no listed category.
  if (query.category == "other") {
    condition +=
        " AND (category IS NULL OR category = 'other' OR category NOT IN (SELECT id FROM categories))";
  } else if (!query.category.empty()) {
    params.push_back(cell_text(query.category));
    condition += " AND category = ?" + std::to_string(params.size());
  }
  // An app without a provider would compare as NULL and match neither kind; coalesce counts it
  // among the person's own.
  const std::string downloaded = "coalesce(provider = 'shared', 0)";
  if (query.kind == "downloaded") condition += " AND " + downloaded + " = 1";
  if (query.kind == "mine") condition += " AND " + downloaded + " = 0";
  std::uint64_t size = query.limit.value_or(kPageMost);
  // No limit gives 1000 rows, 0 becomes 1 and 5000 becomes 1000.
  size = std::clamp<std::uint64_t>(size, 1, kPageMost);

  // The lock is held across all three queries, so no other user of this connection can change the
  // apps between the counts and the page.
  auto db = lock_connection();
  auto all = query_int(db.db(), "SELECT count(*) FROM apps WHERE " + std::string(kLive));
  if (!all) return std::unexpected(all.error());
  auto total = query_int(db.db(), "SELECT count(*) FROM apps WHERE " + condition, params);
  if (!total) return std::unexpected(total.error());
  // Own apps sort first, as their key is 0. The final id settles ties, without which equal rows
  // could change places between pages and be shown twice or missed.
  auto apps = query_app_summaries(db.db(),
                                  std::string(kBriefColumns) + "FROM apps WHERE " + condition + " ORDER BY " +
                                      downloaded + ", " + order_key(query.sort) + ", id DESC LIMIT " +
                                      std::to_string(size) + " OFFSET " + std::to_string(query.offset),
                                  params);
  if (!apps) return std::unexpected(apps.error());

  AppsPage page;
  page.total = static_cast<std::uint64_t>(*total);
  page.all = static_cast<std::uint64_t>(*all);
  // With 25 matches, offset 10 and 10 rows, next is 20; from offset 20 the last 5 rows reach 25
  // and next stays unset.
  const std::uint64_t following = query.offset + apps->size();
  if (following < page.total) page.next = following;
  page.apps = std::move(*apps);
  return page;
}

}  // namespace doskel::store
