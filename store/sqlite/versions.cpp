// An app's saved states: recording them, listing them with the one that
// matches the app marked, comparing, restoring and stepping through them.
#include <algorithm>
#include <charconv>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/sha256.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/sqlite/app_rows.hpp"
#include "store/sqlite/record_rows.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/store/line_diff.hpp"
#include "store/store/prompt_text.hpp"
#include "store/store/request_chain.hpp"

namespace doskel::store {

namespace {

// App 42 has the key "rev.42". Reading and writing the pointer both go through here, so they agree
// on the key.
std::string pointer_key(std::int64_t app) { return "rev." + std::to_string(app); }

// The version pointer as stored: an optional sign and decimal digits that
// fit a signed 64-bit integer; anything else is no pointer.
std::optional<std::int64_t> parse_pointer(const std::optional<std::string>& text) {
  if (!text || text->empty()) return std::nullopt;
  std::string_view s = *text;
  std::string_view digits = s;
  // Only the digits view loses the sign; s keeps a minus for the conversion. A sign alone leaves
  // no digits and is refused.
  if (s.front() == '+' || s.front() == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  // from_chars accepts a minus but no plus, so "+7" is cut to "7" while "-3" goes in as it is.
  if (s.front() == '+') s.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // Digits alone do not prove that the number fits: 9223372036854775808, one above the largest
  // signed value, is reported as out of range and counts as no pointer.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// A pointer that cannot be read counts as none: the list then falls back
// to the newest version equal to the app.
std::optional<std::int64_t> read_pointer(Store& store, std::int64_t app) {
  auto text = store.meta_get(pointer_key(app));
  return text ? parse_pointer(*text) : std::nullopt;
}

}  // namespace

std::string extend_chain(const std::string& chain, std::string_view request) {
  return chain_append(chain, trim_unicode_space(request));
}

// A missing app passes this check, so callers have to find out for themselves whether the app
// exists. It refuses only an app that is marked completed.
Result<void> check_not_completed(Connection& db, std::int64_t app) {
  TRY(rows, fetch_rows(db, "SELECT completed FROM apps WHERE id = ?1 AND owner = owner()", {cell_int(app)}));
  if (rows.empty()) return {};
  TRY(completed, read_flag(rows.front(), 0));
  if (completed) return fail(kCompletedMessage);
  return {};
}

// Adds the state as a new version unless it equals the newest live one. It opens no transaction,
// so a caller that also changes the app, as restore_version does, must hold one around both
// writes.
Result<void> record_version(Connection& db, std::int64_t app, const StoredAppState& state,
                            const std::string& kind, const std::string& request, const std::string& provider,
                            const std::string& model, std::optional<std::int64_t> restored_from) {
  const std::string& chain = state.chain;
  const std::string& title = state.title;
  const std::string& html = state.html;
  TRY(newest, fetch_rows(db,
                         "SELECT version, title, html FROM app_versions\n"
                         "WHERE app_id = ?1 AND deleted_at IS NULL\n"
                         "ORDER BY version DESC LIMIT 1",
                         {cell_int(app)}));
  std::string previous_html;
  if (!newest.empty()) {
    TRY(newest_title, read_text(newest.front(), 1));
    TRY(newest_html, read_text(newest.front(), 2));
    // Only the title and html count, so a change of the prompt chain alone records nothing. The
    // comparison looks at the newest live version and no further: going from A to B and back to A
    // gives three versions.
    if (newest_title == title && newest_html == html) return {};
    previous_html = std::move(newest_html);
  }

  // Numbers of trashed versions stay taken, so a number is never given twice.
  TRY(number, query_int(db, "SELECT coalesce(max(version), 0) + 1 FROM app_versions WHERE app_id = ?1",
                        {cell_int(app)}));
  // The line counts are taken against the newest live version, or against an empty text when there
  // is none.
  auto [added, removed] = diff_counts(previous_html, html);
  TRY_VOID(execute_sql(
      db,
      "INSERT INTO app_versions(app_id, version, kind, request, prompt, title, html, html_bytes,\n"
      "sha256, lines_added, lines_removed, provider, model, restored_from, created_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)",
      {cell_int(app), cell_int(number), cell_text(kind), cell_text(request), cell_text(chain),
       cell_text(title), cell_text(html), cell_int(static_cast<std::int64_t>(html.size())),
       cell_text(sha256_hex(html)), cell_int(added), cell_int(removed), cell_text(provider), cell_text(model),
       restored_from ? cell_int(*restored_from) : cell_null(), cell_int(now_unix_seconds())}));
  return {};
}

// Takes a row id, not a version number, and expects the caller to have chosen a version of this
// app. It opens no transaction, so callers that write more hold their own. The normalized prompt
// is worked out again from the chain and must change together with it.
Result<void> apply_version_to_app(Connection& db, std::int64_t app, std::int64_t version_row) {
  TRY(rows,
      fetch_rows(db, "SELECT title, prompt, html FROM app_versions WHERE id = ?1", {cell_int(version_row)}));
  if (rows.empty()) return fail_no_rows();
  TRY(title, read_text(rows.front(), 0));
  TRY(chain, read_text(rows.front(), 1));
  TRY(html, read_text(rows.front(), 2));
  TRY_VOID(execute_sql(
      db,
      "UPDATE apps SET title = ?2, prompt = ?3, prompt_norm = ?4, html = ?5, updated_at = ?6 WHERE id = ?1",
      {cell_int(app), cell_text(title), cell_text(chain), cell_text(normalize_prompt(chain)), cell_text(html),
       cell_int(now_unix_seconds())}));
  return {};
}

Result<std::optional<VersionList>> SqliteStore::versions(std::int64_t app) {
  // The pointer is read through the store before this method takes the connection for itself.
  auto pointer = read_pointer(*this, app);
  auto db = lock_connection();
  TRY(apps,
      fetch_rows(*db,
                 "SELECT title, prompt FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at IS NULL",
                 {cell_int(app)}));
  if (apps.empty()) return std::nullopt;
  VersionList list;
  list.app_id = app;
  TRY(title, read_text(apps.front(), 0));
  TRY(chain, read_text(apps.front(), 1));
  list.title = std::move(title);
  list.prompt = std::move(chain);

  TRY(versions, query_records<VersionSummary>(
                    *db,
                    "SELECT id, version, kind, request, title, html_bytes, lines_added, lines_removed,\n"
                    "coalesce(provider, ''), coalesce(model, ''), restored_from, created_at\n"
                    "FROM app_versions WHERE app_id = ?1 AND deleted_at IS NULL ORDER BY version DESC",
                    {cell_int(app)}));
  list.versions = std::move(versions);
  // An app without live versions gets a list with no current entry; the marking below needs at
  // least one element.
  if (list.versions.empty()) return list;

  // An aggregate without GROUP BY gives one row even when nothing matches, with NULL in it, hence
  // the optional read. Among several equal versions it picks the highest number.
  TRY(matching_rows, fetch_rows(*db,
                                "SELECT max(v.version) FROM app_versions v JOIN apps a ON a.id = v.app_id\n"
                                "WHERE v.app_id = ?1 AND v.deleted_at IS NULL AND v.title = a.title AND "
                                "v.html = a.html",
                                {cell_int(app)}));
  std::optional<std::int64_t> matching;
  if (!matching_rows.empty()) {
    TRY(m, read_opt_int(matching_rows.front(), 0));
    matching = m;
  }
  auto listed = [&](std::int64_t number) {
    return std::find_if(list.versions.begin(), list.versions.end(),
                        [&](const VersionSummary& v) { return v.version == number; });
  };
  auto current = list.versions.end();
  // The pointer wins over the match by content, because versions can be equal: if 2 and 5 hold the
  // same title and html, the match alone would mark 5 even after a step to 2. A no-rows error from
  // version_is_current only rules the pointer out; other errors end the call.
  if (pointer && listed(*pointer) != list.versions.end()) {
    auto holds = version_is_current(*db, app, *pointer);
    if (holds) {
      current = listed(*pointer);
    } else if (!holds.error().is_no_rows()) {
      return std::unexpected(holds.error());
    }
  }
  if (current == list.versions.end() && matching) current = listed(*matching);
  // When the app equals none of its live versions, the newest is marked; the list is sorted
  // downwards, so that is the first entry.
  if (current == list.versions.end()) current = list.versions.begin();
  current->current = true;
  return list;
}

// Translates a version number into the row id that version_diff and restore_version take. A failed
// query and a missing version both give nullopt.
std::optional<std::int64_t> SqliteStore::version_row(std::int64_t app, std::int64_t version) {
  auto db = lock_connection();
  auto id =
      query_int(*db,
                "SELECT id FROM app_versions WHERE app_id = ?1 AND version = ?2 AND deleted_at IS NULL\n"
                "AND EXISTS (SELECT 1 FROM apps WHERE id = ?1 AND owner = owner())",
                {cell_int(app), cell_int(version)});
  if (!id) return std::nullopt;
  return *id;
}

// The version argument is a row id. The version is compared with the nearest lower number that is
// still live, not simply the number before: with 1, 2 and 5 live, 5 is compared with 2.
Result<std::optional<VersionDiff>> SqliteStore::version_diff(std::int64_t app, std::int64_t version) {
  auto db = lock_connection();
  TRY(rows,
      fetch_rows(*db,
                 "SELECT version, html FROM app_versions WHERE id = ?1 AND app_id = ?2 AND deleted_at IS "
                 "NULL\n"
                 "AND EXISTS (SELECT 1 FROM apps WHERE id = ?2 AND owner = owner())",
                 {cell_int(version), cell_int(app)}));
  if (rows.empty()) return std::nullopt;
  TRY(number, read_int(rows.front(), 0));
  TRY(html, take_text(rows.front(), 1));
  TRY(before, fetch_rows(*db,
                         "SELECT version, html FROM app_versions WHERE app_id = ?1 AND version < ?2 AND "
                         "deleted_at IS NULL\n"
                         "ORDER BY version DESC LIMIT 1",
                         {cell_int(app), cell_int(number)}));
  VersionDiff diff;
  diff.version = number;
  // Stays empty for the lowest live version, which is then compared with an empty text, and no
  // number is set in against.
  std::string old_html;
  if (!before.empty()) {
    TRY(against, read_int(before.front(), 0));
    TRY(previous, take_text(before.front(), 1));
    diff.against = against;
    old_html = std::move(previous);
  }
  diff.lines = diff_view(std::move(old_html), std::move(html));
  return diff;
}

// Writes an older version into the app and records it on top, so later versions stay. If 5 is the
// highest number, restoring 2 adds version 6 with 2 as its origin, and the answer is 2, not 6. If
// the restored state equals the newest live version, record_version adds no row.
Result<std::optional<std::int64_t>> SqliteStore::restore_version(std::int64_t app, std::int64_t version) {
  auto db = lock_connection();
  TRY_VOID(check_not_completed(*db, app));
  TRY(rows, fetch_rows(*db,
                       "SELECT version, title, prompt, html, request, coalesce(provider, ''), "
                       "coalesce(model, '')\n"
                       "FROM app_versions WHERE id = ?1 AND app_id = ?2 AND deleted_at IS NULL\n"
                       "AND EXISTS (SELECT 1 FROM apps WHERE id = ?2 AND owner = owner())",
                       {cell_int(version), cell_int(app)}));
  if (rows.empty()) return std::nullopt;
  const auto& row = rows.front();
  TRY(number, read_int(row, 0));
  TRY(title, read_text(row, 1));
  TRY(chain, read_text(row, 2));
  TRY(html, read_text(row, 3));
  TRY(request, read_text(row, 4));
  TRY(provider, read_text(row, 5));
  TRY(model, read_text(row, 6));

  // The app and its new version row change together: a failure in either leaves both as they were.
  TRY(tx, TransactionGuard::begin(*db));
  const auto t = now_unix_seconds();
  TRY(changed,
      execute_sql(*db,
                  "UPDATE apps SET title = ?2, prompt = ?3, prompt_norm = ?4, html = ?5, updated_at = ?6, "
                  "last_used_at = ?6\n"
                  "WHERE id = ?1 AND owner = owner()",
                  {cell_int(app), cell_text(title), cell_text(chain), cell_text(normalize_prompt(chain)),
                   cell_text(html), cell_int(t)}));
  // No app row was changed, so the call fails before a version is recorded, and the open
  // transaction is rolled back.
  if (changed == 0) return fail_no_rows();
  // The texts came from a read, so they are stored as they are.
  TRY_VOID(record_version(*db, app, StoredAppState{std::move(chain), std::move(title), std::move(html)},
                          "restored", request, provider, model, number));
  TRY_VOID(tx.commit());
  return number;
}

// Moves the app delta places along its live versions, negative towards older ones, without
// recording a new version. Places count, not numbers: with 1, 2 and 5 live, one step back from 5
// reaches 2.
Result<std::optional<std::int64_t>> SqliteStore::step_version(std::int64_t app, std::int64_t delta) {
  auto pointer = read_pointer(*this, app);
  std::int64_t target_number = 0;
  {
    auto db = lock_connection();
    TRY_VOID(check_not_completed(*db, app));
    TRY(apps,
        fetch_rows(*db,
                   "SELECT title, html FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at IS NULL",
                   {cell_int(app)}));
    if (apps.empty()) return std::nullopt;
    TRY(title, read_text(apps.front(), 0));
    TRY(html, read_text(apps.front(), 1));

    struct Entry {
      std::int64_t id, version;
      bool equal;
    };
    TRY(rows, fetch_rows(*db,
                         "SELECT id, version, title, html FROM app_versions\n"
                         "WHERE app_id = ?1 AND deleted_at IS NULL ORDER BY version",
                         {cell_int(app)}));
    std::vector<Entry> entries;
    for (const auto& row : rows) {
      TRY(id, read_int(row, 0));
      TRY(number, read_int(row, 1));
      TRY(vtitle, read_text(row, 2));
      TRY(vhtml, read_text(row, 3));
      entries.push_back(Entry{id, number, vtitle == title && vhtml == html});
    }
    const auto n = static_cast<std::int64_t>(entries.size());
    std::int64_t c = -1;
    // The pointer counts only while its version still equals the app; after an edit the search
    // below looks for the newest equal version instead.
    if (pointer)
      for (std::int64_t i = 0; i < n && c < 0; ++i)
        if (entries[i].version == *pointer && entries[i].equal) c = i;
    if (c < 0)
      for (std::int64_t i = n - 1; i >= 0 && c < 0; --i)
        if (entries[i].equal) c = i;
    // An app that equals no version is placed just after the newest. With three versions c is 3,
    // so a step of -1 lands on index 2, the newest, and a step forward finds nothing.
    if (c < 0) c = n;

    // A step beyond either end (or one that would overflow) moves nothing.
    std::int64_t t = 0;
    if (__builtin_add_overflow(c, delta, &t) || t < 0 || t >= n) return std::nullopt;

    TRY(tx, TransactionGuard::begin(*db));
    TRY_VOID(apply_version_to_app(*db, app, entries[t].id));
    TRY_VOID(tx.commit());
    target_number = entries[t].version;
  }
  // Written after the commit, so it names a version the app really holds. It is needed when
  // versions are equal: with 1 and 3 the same, a step back from 2 reaches 1, but by content alone
  // the app would then be found at 3 and the next step back would lead to 2 again.
  meta_set(pointer_key(app), std::to_string(target_number));
  return target_number;
}

}  // namespace doskel::store
