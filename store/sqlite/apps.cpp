// Apps and the requests that made them: creating, refining and editing an
// app (each recording a version), renaming, reading it in its several
// shapes, deleting it, and logging requests and linking them to their app.
#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/sqlite/app_rows.hpp"
#include "store/sqlite/record_rows.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/store/prompt_text.hpp"

namespace doskel::store {

namespace {

// A new app row and its first version, inside the caller's transaction.
Result<std::int64_t> add_app_row(Connection& db, const std::string& prompt, const std::string& title,
                                 const std::string& html, const std::string& provider,
                                 const std::string& model, const std::string& language, std::int64_t t) {
  // The one time in ?7 fills created_at, updated_at and last_used_at, so a new app starts with all
  // three equal, and its use count starts at 1. An empty language is stored as NULL rather than as
  // an empty string.
  TRY(id, insert_sql(db,
                     "INSERT INTO apps(id, owner, prompt, prompt_norm, title, html, provider, model, "
                     "created_at, updated_at, last_used_at, use_count, language)\n"
                     "VALUES (" +
                         next_app_id_sql("main") + ", owner(), ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7, ?7, 1, ?8)",
                     {cell_text(prompt), cell_text(normalize_prompt(prompt)), cell_text(title),
                      cell_text(html), cell_text(provider), cell_text(model), cell_int(t),
                      language.empty() ? cell_null() : cell_text(language)}));
  // The version gets the texts as a later read of the row would give them. The row is bound with
  // the raw bytes, but reading turns invalid UTF-8 into U+FFFD, so passing the raw strings could
  // make the version differ from its app.
  TRY_VOID(record_version(db, id,
                          StoredAppState{text_as_read(prompt), text_as_read(title), text_as_read(html)},
                          "created", prompt, provider, model, std::nullopt));
  return id;
}

// The owner's live app whose page is exactly `html`. The index on the
// page's length narrows the pages compared to those of the same length;
// the page's own test is kept out of the planner's hands ("+"), which
// would otherwise fold the length into a constant and pass the index by.
Result<std::optional<std::int64_t>> live_app_with_page(Connection& db, const std::string& html) {
  // Without an ORDER BY, any one of several live apps with the same page may be the one returned.
  TRY(rows,
      fetch_rows(db,
                 "SELECT id FROM apps WHERE owner = owner() AND length(html) = length(?1) AND +html = ?1 "
                 "AND deleted_at IS NULL LIMIT 1",
                 {cell_text(html)}));
  if (rows.empty()) return std::nullopt;
  TRY(id, read_int(rows.front(), 0));
  return id;
}

}  // namespace

// Always adds a new app, even when a live one already holds the same page; add_page_with_request
// is the variant that looks first.
Result<std::int64_t> SqliteStore::insert_app(const std::string& prompt, const std::string& title,
                                             const std::string& html, const std::string& provider,
                                             const std::string& model, const std::string& language) {
  // Taken before the transaction begins and so released after it ends: a rollback in the guard's
  // destructor still runs under the lock.
  auto db = lock_connection();
  // The row and its first version stand or fall together.
  TRY(tx, TransactionGuard::begin(*db));
  // A failure here returns with the transaction uncommitted, and the guard's destructor rolls it
  // back, so no app is left without its first version.
  TRY(id, add_app_row(*db, prompt, title, html, provider, model, language, now_unix_seconds()));
  TRY_VOID(tx.commit());
  return id;
}

// Gives the id of the live app that holds this page, adding one if there is none; the flag in the
// result is true only for an app added now. The lookup runs inside the immediate transaction,
// which already holds the write lock, so no other connection can add the same page between the
// lookup and the insert.
Result<PageEntry> SqliteStore::add_page_with_request(const std::string& request, const std::string& title,
                                                     const std::string& html, const std::string& provider,
                                                     const std::string& model) {
  auto db = lock_connection();
  TRY(tx, TransactionGuard::begin(*db));
  TRY(found, live_app_with_page(*db, html));
  // Nothing was written yet, so leaving without a commit only ends the transaction. The request is
  // not logged in this case.
  if (found) return PageEntry{*found, false};
  // Read once, so that the app and its logged request carry the same time.
  const auto t = now_unix_seconds();
  TRY(id, add_app_row(*db, request, title, html, provider, model, "", t));
  // The request is logged already linked to its app, in one insert, where log_prompt and
  // link_prompt take two steps.
  TRY_VOID(execute_sql(*db,
                       "INSERT INTO prompts(owner, text, app_id, from_cache, created_at) "
                       "VALUES (owner(), ?1, ?2, 0, ?3)",
                       {cell_text(request), cell_int(id), cell_int(t)}));
  TRY_VOID(tx.commit());
  return PageEntry{id, true};
}

// Replaces the page of an existing app and extends its request chain, keeping the title. A
// missing, trashed or foreign app gives NoRows, except that a completed one in the trash gives the
// completed message.
Result<void> SqliteStore::update_app(std::int64_t app, const std::string& request, const std::string& html,
                                     const std::string& provider, const std::string& model) {
  auto db = lock_connection();
  // The completed guard (which also holds for a trashed app) comes before
  // the app counts as missing.
  TRY(rows, fetch_rows(*db,
                       "SELECT completed, deleted_at IS NULL, prompt FROM apps WHERE id = ?1 AND owner = "
                       "owner()",
                       {cell_int(app)}));
  if (rows.empty()) return fail_no_rows();
  TRY(completed, read_flag(rows.front(), 0));
  if (completed) return fail(kCompletedMessage);
  TRY(live, read_flag(rows.front(), 1));
  if (!live) return fail_no_rows();
  TRY(old_chain, read_text(rows.front(), 2));
  // The same trimmed text goes into the chain and into the version's own request, so the two
  // agree.
  const std::string trimmed(trim_unicode_space(request));
  const std::string chain = extend_chain(old_chain, trimmed);
  // The refined page and its version stand or fall together.
  TRY(tx, TransactionGuard::begin(*db));
  // The title is not changed here; RETURNING hands it back because the version needs it along with
  // the page.
  TRY(updated, fetch_rows(*db,
                          "UPDATE apps SET prompt = ?2, prompt_norm = ?3, html = ?4, updated_at = ?5, "
                          "last_used_at = ?5 WHERE id = ?1 AND owner = owner() RETURNING title",
                          {cell_int(app), cell_text(chain), cell_text(normalize_prompt(chain)),
                           cell_text(html), cell_int(now_unix_seconds())}));
  // The row was read before the transaction began, so another connection may have deleted it
  // since. Then the update matches nothing, and the guard rolls back.
  if (updated.empty()) return fail_no_rows();
  TRY(title, read_text(updated.front(), 0));
  TRY_VOID(record_version(*db, app, StoredAppState{text_as_read(chain), std::move(title), text_as_read(html)},
                          "refined", trimmed, provider, model, std::nullopt));
  TRY_VOID(tx.commit());
  return {};
}

// Has three answers besides an error: no value when the app is missing, trashed or another
// owner's, false when nothing would change, and true when the edit was stored. Because the first
// query already drops trashed apps, a completed app in the trash gives no value here, where
// update_app gives the completed message.
Result<std::optional<bool>> SqliteStore::edit_app(std::int64_t app, const std::string& request,
                                                  const std::string& html,
                                                  const std::optional<std::string>& title) {
  auto db = lock_connection();
  TRY(rows,
      fetch_rows(*db,
                 "SELECT prompt, title, html FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at "
                 "IS NULL",
                 {cell_int(app)}));
  if (rows.empty()) return std::nullopt;
  TRY_VOID(check_not_completed(*db, app));
  TRY(old_chain, read_text(rows.front(), 0));
  TRY(old_title, read_text(rows.front(), 1));
  TRY(old_html, read_text(rows.front(), 2));
  // Without a title only the page is compared. An unchanged app keeps its chain and times even if
  // the request holds text, and no version is recorded.
  if (html == old_html && (!title || *title == old_title)) return false;

  const std::string trimmed(trim_unicode_space(request));
  const std::string chain = extend_chain(old_chain, trimmed);
  TRY(tx, TransactionGuard::begin(*db));
  // A title that was not given is bound as NULL, and coalesce then keeps the old one; an empty
  // title that was given is not NULL and replaces it. RETURNING gives whichever title the row
  // ended up with.
  TRY(updated,
      fetch_rows(*db,
                 "UPDATE apps SET prompt = ?2, prompt_norm = ?3, html = ?4, title = coalesce(?5, title),\n"
                 "updated_at = ?6, last_used_at = ?6 WHERE id = ?1 AND owner = owner() RETURNING title",
                 {cell_int(app), cell_text(chain), cell_text(normalize_prompt(chain)), cell_text(html),
                  title ? cell_text(*title) : cell_null(), cell_int(now_unix_seconds())}));
  if (updated.empty()) return fail_no_rows();
  TRY(new_title, read_text(updated.front(), 0));
  TRY_VOID(record_version(*db, app,
                          StoredAppState{text_as_read(chain), std::move(new_title), text_as_read(html)},
                          "edited", trimmed, "editor", "", std::nullopt));
  TRY_VOID(tx.commit());
  return true;
}

// Replaces the whole chain instead of extending it, and records no version. The normalized form
// must be written with it, or the two columns would disagree. An id that matches no app of the
// owner changes nothing and still succeeds.
Result<void> SqliteStore::set_prompt(std::int64_t app, const std::string& prompt, const std::string& title) {
  auto db = lock_connection();
  TRY_VOID(execute_sql(*db,
                       "UPDATE apps SET prompt = ?2, prompt_norm = ?3, title = ?4, updated_at = ?5, "
                       "last_used_at = ?5 WHERE id = ?1 AND owner = owner()",
                       {cell_int(app), cell_text(prompt), cell_text(normalize_prompt(prompt)),
                        cell_text(title), cell_int(now_unix_seconds())}));
  return {};
}

Result<bool> SqliteStore::set_app_title(std::int64_t app, const std::string& title) {
  auto db = lock_connection();
  TRY(changed,
      execute_sql(*db, "UPDATE apps SET title = ?2 WHERE id = ?1 AND owner = owner() AND deleted_at IS NULL",
                  {cell_int(app), cell_text(title)}));
  // SQLite counts matched rows, not differing ones, so setting the title an app already has also
  // gives true. False means the app is missing, trashed or another owner's.
  return changed > 0;
}

// Reads one numbered version, or the app's current state when no version is given. Both queries
// answer title, chain, page and version number in the same order, so one record_from_row call
// serves either.
Result<std::optional<AppSource>> SqliteStore::app_source(std::int64_t app,
                                                         std::optional<std::int64_t> version) {
  auto db = lock_connection();
  std::vector<StoreRow> rows;
  if (version) {
    // The version row is not tested for its owner itself; the EXISTS does that through the app,
    // and also hides the versions of a trashed app.
    TRY(found,
        fetch_rows(*db,
                   "SELECT title, prompt, html, version FROM app_versions\n"
                   "WHERE app_id = ?1 AND version = ?2 AND deleted_at IS NULL\n"
                   "AND EXISTS (SELECT 1 FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at IS "
                   "NULL)",
                   {cell_int(app), cell_int(*version)}));
    rows = std::move(found);
  } else {
    // The number is that of the newest live version: with versions 1, 2 and 3 and the third
    // deleted, it is 2. With no live version it is 0.
    TRY(found, fetch_rows(*db,
                          "SELECT a.title, a.prompt, a.html, coalesce((SELECT max(version) FROM app_versions "
                          "WHERE app_id = a.id AND deleted_at IS NULL), 0)\n"
                          "FROM apps a WHERE a.id = ?1 AND a.owner = owner() AND a.deleted_at IS NULL",
                          {cell_int(app)}));
    rows = std::move(found);
  }
  if (rows.empty()) return std::nullopt;
  return record_from_row<AppSource>(rows.front());
}

Result<std::optional<CachedApp>> SqliteStore::get(std::int64_t app) {
  auto db = lock_connection();
  TRY(rows,
      fetch_rows(*db, "SELECT title, html FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at IS NULL",
                 {cell_int(app)}));
  if (rows.empty()) return std::nullopt;
  TRY(title, read_text(rows.front(), 0));
  TRY(html, read_text(rows.front(), 1));
  // This relies on the query above for the owner check, and on the lock still being held.
  TRY(windows, read_app_windows(*db, app));
  return CachedApp{app, std::move(title), std::move(html), std::move(windows)};
}

// Has no test for deletion, so a trashed app still answers here, unlike in get.
Result<std::optional<AppMeta>> SqliteStore::meta(std::int64_t app) {
  auto db = lock_connection();
  TRY(rows,
      fetch_rows(*db, "SELECT title, prompt FROM apps WHERE id = ?1 AND owner = owner()", {cell_int(app)}));
  if (rows.empty()) return std::nullopt;
  TRY(title, read_text(rows.front(), 0));
  TRY(chain, read_text(rows.front(), 1));
  return AppMeta{std::move(title), std::move(chain)};
}

// The count is raised inside the statement, so no update is lost between a read and a write. A new
// app starts at 1, so its first touch makes it 2.
Result<void> SqliteStore::touch(std::int64_t app) {
  auto db = lock_connection();
  TRY_VOID(
      execute_sql(*db,
                  "UPDATE apps SET last_used_at = ?2, use_count = use_count + 1 WHERE id = ?1 AND owner = "
                  "owner()",
                  {cell_int(app), cell_int(now_unix_seconds())}));
  return {};
}

// The lock is released on return, so the answer may be out of date by the time it is used;
// add_page_with_request does lookup and insert as one step.
Result<std::optional<std::int64_t>> SqliteStore::find_by_html(const std::string& html) {
  auto db = lock_connection();
  return live_app_with_page(*db, html);
}

Result<bool> SqliteStore::delete_app(std::int64_t app) {
  auto db = lock_connection();
  // Versions, windows and the picture go by the schema's cascades; requests
  // and turns keep their rows with the app id cleared.
  TRY(removed, execute_sql(*db, "DELETE FROM apps WHERE id = ?1 AND owner = owner()", {cell_int(app)}));
  // Rows removed by cascades are not in SQLite's count, so this tells only whether the app's own
  // row went.
  return removed > 0;
}

// Returns the new row's id, which link_prompt takes later, once the request has an app.
Result<std::int64_t> SqliteStore::log_prompt(const std::string& text) {
  auto db = lock_connection();
  return insert_sql(*db, "INSERT INTO prompts(owner, text, created_at) VALUES (owner(), ?1, ?2)",
                    {cell_text(text), cell_int(now_unix_seconds())});
}

// Both the request and the app must belong to the owner; otherwise no row changes and the call
// still succeeds.
Result<void> SqliteStore::link_prompt(std::int64_t prompt, std::int64_t app, bool from_cache) {
  auto db = lock_connection();
  TRY_VOID(execute_sql(*db,
                       "UPDATE prompts SET app_id = ?2, from_cache = ?3 WHERE id = ?1 AND owner = owner()\n"
                       "AND EXISTS (SELECT 1 FROM apps WHERE id = ?2 AND owner = owner())",
                       {cell_int(prompt), cell_int(app), cell_int(from_cache ? 1 : 0)}));
  return {};
}

}  // namespace doskel::store
