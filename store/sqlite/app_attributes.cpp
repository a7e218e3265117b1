// What an app carries besides its page: the completed mark, sharing flags,
// description, citations, design system, category, its picture and its
// extra windows with their arrangement. None of these records a version.
#include "base/error.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/layout/tiling.hpp"
#include "store/sqlite/app_rows.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

// The setters' and getters' statements name their column from this fixed
// set only; nothing from outside reaches the SQL text.
Result<bool> set_column(Connection& db, std::string_view column, std::int64_t app, CellValue value) {
  // Parameter ?1 is the app and ?2 the new value, in the order of the list passed below. The WHERE
  // clause limits the update to the owner's apps outside the trash, so any other id changes no row
  // and gives false rather than an error.
  std::string sql = "UPDATE apps SET ";
  sql += column;
  sql += " = ?2 WHERE id = ?1 AND owner = owner() AND deleted_at IS NULL";
  TRY(changed, execute_sql(db, sql, {cell_int(app), std::move(value)}));
  return changed > 0;
}

// The optional tells a missing row from a NULL cell: it is empty when the owner has no live app
// with this id, and holds a null cell when the app exists but the column is NULL.
Result<std::optional<CellValue>> get_column(Connection& db, std::string_view column, std::int64_t app) {
  std::string sql = "SELECT ";
  sql += column;
  sql += " FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at IS NULL";
  TRY(rows, fetch_rows(db, sql, {cell_int(app)}));
  if (rows.empty() || rows.front().empty()) return std::optional<CellValue>();
  return std::optional<CellValue>(rows.front().front());
}

// A missing or trashed app reads as false, the same as a flag that is off. The cell is wrapped in
// a row of one because read_flag takes a row and a column index.
Result<bool> get_flag(Connection& db, std::string_view column, std::int64_t app) {
  TRY(cell, get_column(db, column, app));
  if (!cell) return false;
  return read_flag(StoreRow{*cell}, 0);
}

Result<std::optional<std::string>> get_text(Connection& db, std::string_view column, std::int64_t app) {
  TRY(cell, get_column(db, column, app));
  if (!cell) return std::optional<std::string>();
  return read_opt_text(StoreRow{*cell}, 0);
}

// Integers of a layout array as shares; none when any element is not an
// integer that a share can hold.
std::optional<std::vector<std::uint32_t>> layout_sizes(const nlohmann::json& value) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::uint32_t> out;
  for (const auto& e : value) {
    if (!e.is_number_integer()) return std::nullopt;
    auto n = e.get<std::int64_t>();
    // Shares from 0 to 4294967295 pass; -1 and 4294967296 are refused. An unsigned JSON number too
    // large for a signed 64-bit integer turns negative in the conversion above, so the lower bound
    // catches it.
    if (n < 0 || n > UINT32_MAX) return std::nullopt;
    out.push_back(static_cast<std::uint32_t>(n));
  }
  // An empty array gives an empty list, which is not the same as none.
  return out;
}

}  // namespace

// set_column and get_column do not lock for themselves. Each setter and getter here takes the
// connection first and keeps it in `db` until the statement has run.
Result<bool> SqliteStore::set_app_completed(std::int64_t app, bool completed) {
  auto db = lock_connection();
  return set_column(*db, "completed", app, cell_int(completed ? 1 : 0));
}

Result<bool> SqliteStore::app_completed(std::int64_t app) {
  auto db = lock_connection();
  return get_flag(*db, "completed", app);
}

Result<bool> SqliteStore::set_app_public(std::int64_t app, bool value) {
  auto db = lock_connection();
  return set_column(*db, "public", app, cell_int(value ? 1 : 0));
}

Result<bool> SqliteStore::app_public(std::int64_t app) {
  auto db = lock_connection();
  return get_flag(*db, "public", app);
}

Result<bool> SqliteStore::set_app_anon_readable(std::int64_t app, bool value) {
  auto db = lock_connection();
  return set_column(*db, "anon_readable", app, cell_int(value ? 1 : 0));
}

Result<bool> SqliteStore::app_anon_readable(std::int64_t app) {
  auto db = lock_connection();
  return get_flag(*db, "anon_readable", app);
}

Result<bool> SqliteStore::set_app_prompts_public(std::int64_t app, bool value) {
  auto db = lock_connection();
  return set_column(*db, "prompts_public", app, cell_int(value ? 1 : 0));
}

Result<bool> SqliteStore::app_prompts_public(std::int64_t app) {
  auto db = lock_connection();
  return get_flag(*db, "prompts_public", app);
}

// The text is stored as given: an empty string stays an empty string and does not become NULL,
// unlike an empty description.
Result<bool> SqliteStore::set_app_citations(std::int64_t app, const std::string& citations) {
  auto db = lock_connection();
  return set_column(*db, "citations", app, cell_text(citations));
}

Result<std::optional<std::string>> SqliteStore::app_citations(std::int64_t app) {
  auto db = lock_connection();
  return get_text(*db, "citations", app);
}

// No value clears the column to NULL. A name is stored without a lookup, whereas set_app_category
// checks its value against a table.
Result<bool> SqliteStore::set_app_design_system(std::int64_t app,
                                                const std::optional<std::string>& design_system) {
  auto db = lock_connection();
  return set_column(*db, "design_system", app, design_system ? cell_text(*design_system) : cell_null());
}

Result<bool> SqliteStore::set_app_description(std::int64_t app, const std::string& description) {
  // At most 500 characters, counted as code points of the trimmed text.
  std::string_view text = trim_unicode_space(description);
  // `end` counts bytes and `chars` counts code points, so the cut falls between characters and not
  // inside one.
  std::size_t end = 0, chars = 0;
  while (end < text.size() && chars < 500) {
    auto c = static_cast<unsigned char>(text[end]);
    // The lead byte gives the length of the sequence: 0x41 is 1 byte, 0xC3 starts 2, 0xE2 starts 3
    // and 0xF0 starts 4. A stray continuation byte (0x80 to 0xBF) counts as one character of one
    // byte, so the loop moves on whatever the input.
    std::size_t len = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // A sequence broken off at the end of the text would otherwise carry `end` past it.
    end = std::min(text.size(), end + len);
    ++chars;
  }
  // Trimmed a second time because the cut can leave a space at the end: 499 letters, a space and
  // more text are cut to 500 characters and stored as 499.
  std::string kept(trim_unicode_space(text.substr(0, end)));
  auto db = lock_connection();
  return set_column(*db, "description", app, kept.empty() ? cell_null() : cell_text(kept));
}

Result<std::optional<std::string>> SqliteStore::app_description(std::int64_t app) {
  auto db = lock_connection();
  return get_text(*db, "description", app);
}

Result<bool> SqliteStore::set_app_category(std::int64_t app, const std::string& category) {
  auto db = lock_connection();
  // The category is checked before the app, so an unknown category is an error even when the app
  // does not exist, while a known one on a missing app gives false.
  TRY(known, query_int(*db, "SELECT count(*) > 0 FROM categories WHERE id = ?1", {cell_text(category)}));
  if (!known) return fail("Unknown category \xE2\x80\x9C" + category + "\xE2\x80\x9D.");
  return set_column(*db, "category", app, cell_text(category));
}

Result<std::vector<std::string>> SqliteStore::categories() {
  auto db = lock_connection();
  // The comparison id = 'other' yields 0 or 1, which puts 'other' last whatever its position;
  // equal positions are settled by id.
  TRY(rows, fetch_rows(*db, "SELECT id FROM categories ORDER BY id = 'other', position, id"));
  std::vector<std::string> out;
  for (const auto& row : rows) {
    TRY(id, read_text(row, 0));
    out.push_back(std::move(id));
  }
  return out;
}

Result<bool> SqliteStore::set_app_thumb(std::int64_t app, const std::optional<std::string>& picture) {
  auto db = lock_connection();
  if (!picture) {
    // app_thumbs is matched by app id alone, so ownership is tested through apps. The trash is not
    // tested here: the picture of a trashed app can still be removed.
    TRY_VOID(execute_sql(*db,
                         "DELETE FROM app_thumbs WHERE app_id = ?1\n"
                         "AND EXISTS (SELECT 1 FROM apps WHERE id = ?1 AND owner = owner())",
                         {cell_int(app)}));
    // True also when there was no picture to delete.
    return true;
  }
  // A new picture, unlike a removal, needs a live app. The insert below has no such condition of
  // its own, so this check has to come first.
  TRY(live,
      query_int(*db, "SELECT count(*) > 0 FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at IS NULL",
                {cell_int(app)}));
  if (!live) return false;
  // One row per app: a second picture replaces the first. The rev is a hash of the picture,
  // written together with it, so storing the same picture again leaves the rev as it was.
  TRY_VOID(execute_sql(*db,
                       "INSERT INTO app_thumbs(app_id, data, rev) VALUES (?1, ?2, ?3)\n"
                       "ON CONFLICT(app_id) DO UPDATE SET data = excluded.data, rev = excluded.rev",
                       {cell_int(app), cell_text(*picture), cell_text(content_hash_hex(*picture))}));
  return true;
}

// This also finds the picture of a trashed app, which app_thumbs leaves out.
Result<std::optional<std::string>> SqliteStore::app_thumb(std::int64_t app) {
  auto db = lock_connection();
  TRY(rows, fetch_rows(*db,
                       "SELECT data FROM app_thumbs WHERE app_id = ?1\n"
                       "AND EXISTS (SELECT 1 FROM apps WHERE id = ?1 AND owner = owner())",
                       {cell_int(app)}));
  if (rows.empty()) return std::nullopt;
  TRY(data, read_text(rows.front(), 0));
  return data;
}

namespace {

// The statement must select an integer first and a text second. One row that does not read fails
// the whole list.
Result<std::vector<std::pair<std::int64_t, std::string>>> id_text_pairs(Connection& db,
                                                                        std::string_view sql) {
  TRY(rows, fetch_rows(db, sql));
  std::vector<std::pair<std::int64_t, std::string>> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TRY(id, read_int(row, 0));
    TRY(text, read_text(row, 1));
    out.emplace_back(id, std::move(text));
  }
  return out;
}

}  // namespace

Result<std::vector<std::pair<std::int64_t, std::string>>> SqliteStore::app_thumbs() {
  auto db = lock_connection();
  return id_text_pairs(
      *db,
      "SELECT t.app_id, t.data FROM app_thumbs t JOIN apps a ON a.id = t.app_id WHERE a.owner = "
      "owner() AND a.deleted_at IS NULL");
}

// Pictures stored without a rev are skipped, so this list can be shorter than that of app_thumbs.
// Neither list has a set order.
Result<std::vector<std::pair<std::int64_t, std::string>>> SqliteStore::app_thumb_revs() {
  auto db = lock_connection();
  return id_text_pairs(*db,
                       "SELECT t.app_id, t.rev FROM app_thumbs t JOIN apps a ON a.id = t.app_id\n"
                       "WHERE a.owner = owner() AND a.deleted_at IS NULL AND t.rev IS NOT NULL");
}

// Looks the app up by id alone, so the caller settles ownership first, as set_windows does, and
// holds the connection.
Result<Windows> read_app_windows(Connection& db, std::int64_t app) {
  TRY(rows,
      fetch_rows(db, "SELECT title, html FROM app_windows WHERE app_id = ?1 ORDER BY idx", {cell_int(app)}));
  std::vector<Window> extra;
  for (const auto& row : rows) {
    TRY(title, read_text(row, 0));
    TRY(html, read_text(row, 1));
    extra.push_back(Window{std::move(title), std::move(html), false});
  }
  TRY(layout_rows, fetch_rows(db, "SELECT layout FROM apps WHERE id = ?1", {cell_int(app)}));
  std::optional<std::string> layout;
  if (!layout_rows.empty()) {
    TRY(text, read_opt_text(layout_rows.front(), 0));
    layout = std::move(text);
  }

  std::optional<std::uint64_t> columns;
  std::optional<Node> tree;
  std::optional<std::vector<std::uint32_t>> widths, heights;
  if (layout) {
    // A layout that does not read is no layout; the windows still count.
    auto value = nlohmann::json::parse(*layout, nullptr, /*allow_exceptions=*/false);
    // Text that fails to parse gives a discarded value, neither object nor array, so both branches
    // are passed over. Inside an object each key is read on its own: a bad "widths" does not cost
    // the "heights".
    if (value.is_object()) {
      if (auto c = value.find("columns");
          c != value.end() && c->is_number_integer() && c->get<std::int64_t>() >= 0)
        columns = c->get<std::uint64_t>();
      if (auto t = value.find("tree"); t != value.end())
        if (auto node = layout::deserialize_layout_node(*t)) tree = std::move(*node);
      if (auto w = value.find("widths"); w != value.end()) widths = layout_sizes(*w);
      if (auto h = value.find("heights"); h != value.end()) heights = layout_sizes(*h);
    } else if (value.is_array()) {
      // A bare array holds widths only, on a fixed 20 columns: [8,12] gives widths 8 and 12, with
      // no tree and no heights.
      columns = 20;
      widths = layout_sizes(value);
    }
  }
  return layout::windows_from_layout(std::move(extra), columns, std::move(tree), widths, heights);
}

Result<void> SqliteStore::set_windows(std::int64_t app, const Windows& windows) {
  auto db = lock_connection();
  TRY(live,
      query_int(*db, "SELECT count(*) > 0 FROM apps WHERE id = ?1 AND owner = owner() AND deleted_at IS NULL",
                {cell_int(app)}));
  // A missing, foreign or trashed app is left alone and reported as success, since this method has
  // no flag to return.
  if (!live) return {};
  TRY(stored, read_app_windows(*db, app));
  // Nothing is written when the stored windows already equal the new ones.
  if (stored == windows) return {};

  // The old rows, the new rows and the layout belong together, so they change in one transaction.
  // Each early return on an error comes before the commit.
  TRY(tx, TransactionGuard::begin(*db));
  TRY_VOID(execute_sql(*db, "DELETE FROM app_windows WHERE app_id = ?1", {cell_int(app)}));
  // Numbering starts at 1, because idx is raised before use, and follows the order of
  // windows.extra, which read_app_windows restores by sorting on idx.
  std::int64_t idx = 0;
  for (const auto& w : windows.extra)
    TRY_VOID(execute_sql(*db, "INSERT INTO app_windows(app_id, idx, title, html) VALUES (?1, ?2, ?3, ?4)",
                         {cell_int(app), cell_int(++idx), cell_text(w.title), cell_text(w.html)}));
  // Without extra windows there is nothing to arrange, so the layout becomes NULL. The replace
  // handler swaps invalid UTF-8 for a replacement character, where the default one would throw.
  CellValue layout = windows.extra.empty() ? cell_null()
                                           : cell_text(layout::screen_layout_json(windows).dump(
                                                 -1, ' ', false, nlohmann::json::error_handler_t::replace));
  TRY_VOID(execute_sql(*db, "UPDATE apps SET layout = ?2 WHERE id = ?1 AND owner = owner()",
                       {cell_int(app), std::move(layout)}));
  TRY_VOID(tx.commit());
  return {};
}

}  // namespace doskel::store
