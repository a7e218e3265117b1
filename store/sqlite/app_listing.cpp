// The read-only views of the library: every app, the recently used ones, a
// search by text, change signatures, a chosen set, and the filtered, sorted
// and paged view of the library screen. None of them writes.
#include <algorithm>
#include <limits>

#include "base/error.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "store/sqlite/app_page_query.hpp"
#include "store/sqlite/like_pattern.hpp"
#include "store/sqlite/record_rows.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

constexpr std::size_t kMostIds = 500;
// Both the largest page and the page size when the query names no limit.
constexpr std::uint64_t kPageMost = 1000;
constexpr std::size_t kPageCursors = 16;

// The summary row with the whole request chain.
constexpr std::string_view kSummaryColumns =
    "SELECT id, title, prompt, use_count, created_at, last_used_at, language, public, "
    "provider = 'shared', category, design_system, completed ";

// Counts and limits travel as unsigned; SQLite integers are signed.
std::int64_t as_sql_int(std::uint64_t n) {
  // Capped and not merely cast: the largest unsigned value would become -1, which SQLite reads as
  // a LIMIT without bound.
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

Result<std::vector<AppSummary>> SqliteStore::list_apps() {
  auto db = lock_connection();
  return query_app_summaries(db.db(),
                             std::string(kSummaryColumns) + "FROM apps WHERE " + std::string(kLiveApps) +
                                 " ORDER BY last_used_at DESC",
                             {});
}

Result<std::vector<AppSummary>> SqliteStore::app_briefs(std::uint64_t limit) {
  auto db = lock_connection();
  return query_app_summaries(db.db(),
                             std::string(kBriefColumns) + "FROM apps WHERE " + std::string(kLiveApps) +
                                 " ORDER BY last_used_at DESC LIMIT ?1",
                             {cell_int(as_sql_int(limit))});
}

// An empty query matches every live app. instr takes % and _ literally, and title and prompt are
// searched as one string, so a match may run across the space between them. The cast to BLOB makes
// length count the bytes of the page, not its characters.
Result<std::vector<AppInfo>> SqliteStore::app_infos(const std::string& query, std::uint64_t limit) {
  const std::string text(trim_unicode_space(query));
  auto db = lock_connection();
  return query_records<AppInfo>(
      db.db(),
      "SELECT a.id, a.title, a.prompt, length(CAST(a.html AS BLOB)), a.use_count, a.created_at, "
      "a.updated_at, a.last_used_at, "
      "(SELECT count(*) FROM app_versions v WHERE v.app_id = a.id AND v.deleted_at IS NULL) "
      "FROM apps a WHERE a.owner = owner() AND a.deleted_at IS NULL "
      "AND (?1 = '' OR instr(lower(a.title || ' ' || a.prompt), lower(?1)) > 0) "
      "ORDER BY a.updated_at DESC LIMIT ?2",
      {cell_text(text), cell_int(as_sql_int(limit))});
}

Result<std::vector<std::pair<std::int64_t, std::string>>> SqliteStore::app_revs() {
  auto db = lock_connection();
  // In SQL, joining NULL to a text gives NULL, so each column that may be empty goes through
  // coalesce; otherwise one of them would blank the whole signature. A new column has to be added
  // here before a change to it alters the hash.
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

Result<std::vector<AppSummary>> SqliteStore::apps_by_ids(const std::vector<std::int64_t>& ids) {
  // Checked before any SQL is built, as each id takes one placeholder and one parameter.
  if (ids.size() > kMostIds)
    return fail("at most " + std::to_string(kMostIds) + " apps can be asked for at once");
  if (ids.empty()) return std::vector<AppSummary>{};
  std::string placeholders;
  std::vector<CellValue> params;
  params.reserve(ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) placeholders += ',';
    // Three ids give ?1,?2,?3; the ids themselves are bound, not written into the text.
    placeholders += '?' + std::to_string(i + 1);
    params.push_back(cell_int(ids[i]));
  }
  auto db = lock_connection();
  // The result follows last use, not the order of `ids`. A repeated id gives one row, and an id
  // without a live app of the owner gives none.
  return query_app_summaries(db.db(),
                             std::string(kSummaryColumns) + "FROM apps WHERE " + std::string(kLiveApps) +
                                 " AND id IN (" + placeholders + ") ORDER BY last_used_at DESC",
                             params);
}

Result<AppsPage> SqliteStore::apps_page(const AppsQuery& query) {
  // The view names everything that shapes the list except the offset. The separator keeps
  // neighbouring fields apart, so "ab" and "c" differ from "a" and "bc". The owner leads because
  // the cursors are kept in shared state. No limit and a limit of 1000 give the same view.
  std::string view = owner_;
  for (const std::string* part : {&query.q, &query.category, &query.kind, &query.sort}) {
    view += '\x1f';
    view += *part;
  }
  view += '\x1f' + std::to_string(query.limit.value_or(kPageMost));

  auto db = lock_connection();
  auto& cursors = shared_->page_cursors;
  std::optional<PageKey> after;
  // Without a cursor for this offset, `after` stays empty and the statements skip rows by OFFSET
  // instead.
  if (query.offset > 0) {
    const auto found = std::ranges::find_if(
        cursors, [&](const PageCursor& c) { return c.offset == query.offset && c.view == view; });
    if (found != cursors.end()) after = found->key;
  }
  const AppPageStatements statements = app_page_statements(query, kPageMost, after);

  // An owner without a row in app_live_counts counts as having no apps.
  auto all =
      query_int(db.db(), "SELECT coalesce((SELECT live FROM app_live_counts WHERE owner = owner()), 0)");
  if (!all) return std::unexpected(all.error());
  Result<std::int64_t> total = *all;
  Result<std::vector<AppSummary>> apps = std::vector<AppSummary>{};
  const bool searching = !search_words(query.q).empty();
  // A search takes its rows and its total from search_page; of the statements above it uses only
  // the page size.
  if (searching) {
    auto found = search_page(db.db(), query, statements.size, *all, after);
    if (!found) return std::unexpected(found.error());
    total = static_cast<std::int64_t>(found->total);
    apps = std::move(found->apps);
  } else {
    // An empty count statement means no filter narrows the list, so the total stays at the count
    // of live apps.
    if (!statements.count.empty()) total = query_int(db.db(), statements.count, statements.count_params);
    if (!total) return std::unexpected(total.error());
    // Nothing matches: the page would walk its whole index to find no row.
    if (*total != 0) apps = query_app_summaries(db.db(), statements.rows, statements.params);
  }
  if (!apps) return std::unexpected(apps.error());
  // A page that starts after one of the person's own apps can run short when those end, and
  // downloaded apps fill it. With a size of 20 and 12 own apps left, the first 8 rows of `rest`
  // are taken.
  if (!searching && *total != 0 && !statements.rest.empty() && apps->size() < statements.size) {
    auto rest = query_app_summaries(db.db(), statements.rest, statements.rest_params);
    if (!rest) return std::unexpected(rest.error());
    for (auto& app : *rest) {
      if (apps->size() == statements.size) break;
      apps->push_back(std::move(app));
    }
  }

  AppsPage page;
  page.total = static_cast<std::uint64_t>(*total);
  page.all = static_cast<std::uint64_t>(*all);
  // With 75 matches, offset 40 and 20 rows give a next offset of 60; the page at 60 brings 15
  // rows, reaches 75 and has no next.
  const std::uint64_t following = query.offset + apps->size();
  if (following < page.total) {
    page.next = following;
    // The page that asks for this offset in the same view goes on from here.
    if (!apps->empty()) {
      // An older cursor for the same place is dropped first, so each view and offset has one
      // entry. New ones go to the front, and the seventeenth pushes out the one at the back.
      std::erase_if(cursors, [&](const PageCursor& c) { return c.view == view && c.offset == following; });
      cursors.push_front(PageCursor{view, following, page_key_of(apps->back())});
      if (cursors.size() > kPageCursors) cursors.pop_back();
    }
  }
  // Moved only now, because the cursor above still reads the last row.
  page.apps = std::move(*apps);
  return page;
}

}  // namespace doskel::store
