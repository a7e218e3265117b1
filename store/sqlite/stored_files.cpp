// The person's stored files and their folders. Metadata in `vfiles`, bytes
// apart in `vfile_data` so that listing and searching never load contents,
// folders in `vfolders`; deleting a folder takes its subtree and every file
// in it, the deepest folders first.
#include <algorithm>
#include <unordered_set>

#include "base/clock.hpp"
#include "base/diagnostics.hpp"
#include "base/error.hpp"
#include "base/sha256.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/files/file_rules.hpp"
#include "store/sqlite/like_pattern.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "store/sqlite/vfile_rows.hpp"

namespace doskel::store {

namespace {

constexpr std::string_view kFolderGoneText = "That folder no longer exists.";
constexpr std::string_view kFolderCycleText =
    "A folder cannot be moved into itself or one of its subfolders.";
constexpr std::string_view kFolderNameTakenText = "There is already a folder of that name there.";
// Serves both as the largest page vfile_page hands out and as the page size when a query names
// none.
constexpr std::uint64_t kMaxPage = 1000;

// {"a", "b"} becomes "a,b" and an empty list the empty text. No space follows the comma, because
// vfile_list finds a tag by the commas directly around it; a tag is therefore expected to contain
// no comma itself.
std::string join_tags(const std::vector<std::string>& tags) {
  std::string out;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    if (i) out += ',';
    out += tags[i];
  }
  return out;
}

// An absent id is stored as SQL NULL, which in folder_id and parent_id stands for the top level.
// The same conversion serves any optional number, such as original_modified_at.
CellValue opt_id(std::optional<std::int64_t> id) { return id ? cell_int(*id) : cell_null(); }

// Rows have to be read with kVFileColumns, in that order, for vfile_from_row to understand them.
// `tail` is put in as SQL text, so values belong in parameters.
std::string file_query(std::string_view tail) {
  return "SELECT " + std::string(kVFileColumns) + " FROM vfiles " + std::string(tail);
}

// A folder of another owner counts as missing, which keeps files and folders from being placed in
// someone else's tree. It runs on the caller's connection, so check and later write fall under one
// lock.
Result<void> ensure_vfolder_exists(Connection& db, std::int64_t folder) {
  TRY(count,
      query_int(db, "SELECT count(*) FROM vfolders WHERE id = ?1 AND owner = owner()", {cell_int(folder)}));
  if (count == 0) return fail(std::string(kFolderGoneText));
  return {};
}

// In SQL, NULL = NULL is not true, so a plain comparison would find nothing at the top level. Both
// sides are turned into 0 instead: with no parent, ?1 gives 0 and matches the rows whose parent_id
// is NULL. This relies on no folder having the id 0.
Result<std::optional<VFolder>> find_vfolder(Connection& db, std::optional<std::int64_t> parent,
                                            const std::string& name) {
  TRY(rows,
      fetch_rows(db,
                 "SELECT id, parent_id, name, created_at, updated_at FROM vfolders WHERE owner = owner() "
                 "AND coalesce(parent_id, 0) = coalesce(?1, 0) AND name = ?2",
                 {opt_id(parent), cell_text(name)}));
  if (rows.empty()) return std::optional<VFolder>();
  TRY(folder, vfolder_from_row(rows.front()));
  return std::optional<VFolder>(std::move(folder));
}

// Adds " AND <column> LIKE ?n ESCAPE '\'" for each word of the search.
void add_word_conditions(std::string& where, std::vector<CellValue>& params, std::string_view text,
                         std::string_view lower_function) {
  // The words are joined by AND, so each has to occur somewhere in the four texts, in any order.
  // The value is pushed first, which makes params.size() its parameter number: after one existing
  // parameter, the next word becomes ?2. A NULL in one column would make the whole joined text
  // NULL and hide the file; insert_vfile writes text to all four.
  for (const auto& word : search_words(text)) {
    // Escaping makes a % or _ that the person typed match itself instead of acting as a wildcard.
    params.push_back(cell_text("%" + escape_like(word) + "%"));
    where += " AND " + std::string(lower_function) +
             "(name || ' ' || description || ' ' || tags || ' ' || source) LIKE ?" +
             std::to_string(params.size()) + " ESCAPE '\\'";
  }
}

// A column name cannot be bound as a parameter, so vfile_page puts this result straight into the
// SQL. It is one of the fixed texts here and not the caller's word; an unknown sort falls back to
// the name. Keep that so when adding a sort.
std::string_view sort_column(std::string_view sort) {
  if (sort == "type") return "mime";
  if (sort == "size") return "size";
  if (sort == "folder") return "coalesce(folder_id, 0)";
  // The date the file brought with it wins; a file without one is sorted by its last change in the
  // library.
  if (sort == "modified") return "coalesce(original_modified_at, updated_at)";
  return "name COLLATE NOCASE";
}

}  // namespace

// The hex text is what the sha256 column holds and what find_same_vfile compares, so a hash made
// in another form would let duplicates through. Empty data is fine and gives the hash of zero
// bytes.
std::string vfile_sha256_hex(const Bytes& data) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// Same means equal content, name and folder. The same bytes under another name or in another
// folder are stored as a file of their own, while a differing type, description or tag list does
// not make a new one.
Result<std::optional<VFile>> find_same_vfile(Connection& db, const NewVFile& file, const std::string& hash) {
  TRY(existing, fetch_rows(db,
                           file_query("WHERE owner = owner() AND sha256 = ?1 AND name = ?2 AND "
                                      "coalesce(folder_id, 0) = coalesce(?3, 0) LIMIT 1"),
                           {cell_text(hash), cell_text(file.name), opt_id(file.folder_id)}));
  if (existing.empty()) return std::optional<VFile>();
  TRY(found, vfile_from_row(existing.front()));
  return std::optional<VFile>(std::move(found));
}

// Writes two rows without opening a transaction, so the caller has to hold one; otherwise a
// failure at the second would leave a file listed without its contents. `folder_seen` lets a
// caller that has already checked the folder skip that query. `size` comes separately because
// `data` is already wrapped as a cell.
Result<VFile> insert_vfile(Connection& db, const NewVFile& file, const std::string& hash, std::size_t size,
                           CellValue data, bool folder_seen) {
  if (file.folder_id && !folder_seen) TRY_VOID(ensure_vfolder_exists(db, *file.folder_id));
  const std::int64_t now = now_unix_seconds();
  const std::string tags = join_tags(file.tags);
  TRY(id, insert_sql(
              db,
              "INSERT INTO vfiles(owner, name, mime, size, sha256, description, tags, source, source_path, "
              "original_modified_at, created_at, updated_at, folder_id) VALUES (owner(), ?1, ?2, ?3, ?4, "
              "?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11)",
              {cell_text(file.name), cell_text(file.mime), cell_int(static_cast<std::int64_t>(size)),
               cell_text(hash), cell_text(file.description), cell_text(tags), cell_text(file.source),
               file.source_path ? cell_text(*file.source_path) : cell_null(),
               opt_id(file.original_modified_at), cell_int(now), opt_id(file.folder_id)}));
  // Has to come second, as it needs the id that the first insert gave.
  TRY_VOID(execute_sql(db, "INSERT INTO vfile_data(file_id, data) VALUES (?1, ?2)",
                       {cell_int(id), std::move(data)}));
  // The row as reading it back would give it (text as read: invalid bytes
  // as U+FFFD; the schema's defaults for what the insert leaves out),
  // without the read: that was a sixth of what storing a small file costs.
  const auto text = [](std::string_view value) { return cell_text(utf8_lossy(value)); };
  // The cells must stand in the order that vfile_from_row expects, the same as for rows read from
  // the table. A new column has to be added here as well, or a fresh file would differ from the
  // same file read later.
  return vfile_from_row(
      StoreRow{cell_int(id), text(file.name), text(file.mime), cell_int(static_cast<std::int64_t>(size)),
               text(hash), text(file.description), text(tags), text(file.source),
               file.source_path ? text(*file.source_path) : cell_null(), opt_id(file.original_modified_at),
               cell_int(now), cell_int(now), cell_null(), cell_int(0), opt_id(file.folder_id)});
}

Result<VFileAdded> SqliteStore::vfile_add(const NewVFile& file, const Bytes& data) {
  // Hashed before the lock is taken, so a large file does not hold up the other handles.
  std::string hash = vfile_sha256_hex(data);
  auto db = lock_connection();
  // Lookup and insert happen under one hold of the lock, so two handles adding the same file at
  // once cannot both find it missing.
  TRY(existing, find_same_vfile(db.db(), file, hash));
  if (existing) return VFileAdded{std::move(*existing), false};
  TRY(tx, TransactionGuard::begin(db.db()));
  TRY(stored, insert_vfile(db.db(), file, hash, data.size(), cell_blob(data)));
  TRY_VOID(tx.commit());
  return VFileAdded{std::move(stored), true};
}

std::optional<VFile> SqliteStore::vfile_get(std::int64_t id) {
  auto db = lock_connection();
  auto file = query_vfile(db.db(), file_query("WHERE id = ?1 AND owner = owner()"), {cell_int(id)});
  if (!file) {
    // A missing file is an ordinary answer and stays out of the log; other failures are recorded
    // here because the caller gets the same empty result for both.
    if (!file.error().is_no_rows()) log_line("vfile_get failed: " + file.error().message);
    return std::nullopt;
  }
  return std::move(*file);
}

std::optional<Bytes> SqliteStore::vfile_data(std::int64_t id) {
  auto db = lock_connection();
  // The contents are fetched by file id alone, so the owner is checked through the matching row in
  // vfiles. Without the EXISTS part, an id would be enough to read another owner's file.
  auto rows =
      fetch_rows(db.db(),
                 "SELECT data FROM vfile_data WHERE file_id = ?1 AND EXISTS (SELECT 1 FROM vfiles WHERE "
                 "id = ?1 AND owner = owner())",
                 {cell_int(id)});
  if (!rows) {
    log_line("vfile_data failed: " + rows.error().message);
    return std::nullopt;
  }
  if (rows->empty() || rows->front().empty()) return std::nullopt;
  auto& cell = rows->front().front();
  // SQLite types each value, not the column, so contents may come back as a blob or as text, and
  // both are accepted. The blob is moved out, since the rows are dropped on return anyway.
  if (auto* blob = std::get_if<std::vector<std::uint8_t>>(&cell)) return std::move(*blob);
  if (auto* text = std::get_if<std::string>(&cell)) return Bytes(text->begin(), text->end());
  return std::nullopt;
}

Result<std::vector<VFile>> SqliteStore::vfile_list(const std::string& query, const std::string& mime,
                                                   const std::string& tag, std::uint64_t limit) {
  std::string where = "WHERE owner = owner()";
  std::vector<CellValue> params;
  add_word_conditions(where, params, query, "lower");
  if (!mime.empty()) {
    // The wildcard stands just at the end, which makes this a prefix match: "image/" finds
    // "image/png", and a full type finds itself.
    params.push_back(cell_text(escape_like(unicode_lower_lossy(mime)) + "%"));
    where += " AND lower(mime) LIKE ?" + std::to_string(params.size()) + " ESCAPE '\\'";
  }
  if (!tag.empty()) {
    // Commas around both sides make the match cover whole tags. Stored tags "a,bc" are searched as
    // ",a,bc,": the pattern "%,bc,%" fits, while "%,b,%" does not.
    params.push_back(cell_text("%," + escape_like(unicode_lower_lossy(tag)) + ",%"));
    where += " AND ',' || tags || ',' LIKE ?" + std::to_string(params.size()) + " ESCAPE '\\'";
  }
  auto db = lock_connection();
  // created_at counts whole seconds, so files added together often tie; the id then puts the later
  // one first.
  return query_vfiles(db.db(),
                      file_query(where + " ORDER BY created_at DESC, id DESC LIMIT " + std::to_string(limit)),
                      params);
}

Result<VFilePage> SqliteStore::vfile_page(const VFileQuery& query) {
  std::string where = "owner = owner()";
  std::vector<CellValue> params;
  // A search text of nothing but spaces counts as no search and shows the folder.
  if (!trim_unicode_space(query.q).empty()) {
    // A search covers every folder.
    add_word_conditions(where, params, query.q, "unicode_lower");
  } else {
    where += " AND coalesce(folder_id, 0) = ?1";
    // The condition above can name ?1 outright because no parameter has been added on this branch.
    // A query without a folder gives 0, the value that coalesce gives files at the top level.
    params.push_back(cell_int(query.folder.value_or(0)));
  }
  // No limit gives 1000, 5000 is cut to 1000, and 0 is raised to 1, so that a page can move
  // forward.
  std::uint64_t size = std::clamp<std::uint64_t>(query.limit.value_or(kMaxPage), 1, kMaxPage);
  auto db = lock_connection();
  // Counted with the same condition and under the same lock as the page itself, so the total and
  // the rows belong together.
  TRY(total, query_int(db.db(), "SELECT count(*) FROM vfiles WHERE " + where, params));
  // Name and id settle ties. Without a fixed order among equal sizes or types, a row could show up
  // on two pages or on none as OFFSET moves on. The direction applies to the chosen column; the
  // tie-breakers stay ascending.
  TRY(files, query_vfiles(db.db(),
                          "SELECT " + std::string(kVFileColumns) + " FROM vfiles WHERE " + where +
                              " ORDER BY " + std::string(sort_column(query.sort)) +
                              (query.desc ? " DESC" : " ASC") + ", name COLLATE NOCASE, id LIMIT " +
                              std::to_string(size) + " OFFSET " + std::to_string(query.offset),
                          params));
  VFilePage page;
  page.total = static_cast<std::uint64_t>(total);
  // With 2500 files and pages of 1000, offset 0 gives next = 1000, and offset 2000 returns 500
  // files, reaches 2500 and leaves next unset. An offset past the end also ends the paging.
  std::uint64_t after = query.offset + files.size();
  if (after < page.total) page.next = after;
  page.files = std::move(files);
  return page;
}

// Lists the files directly in the folder, not those of its subfolders. The folder is not checked,
// so an unknown id gives an empty list and no error.
Result<std::vector<VFile>> SqliteStore::vfile_folder(std::optional<std::int64_t> folder) {
  auto db = lock_connection();
  return query_vfiles(
      db.db(),
      file_query("WHERE owner = owner() AND coalesce(folder_id, 0) = coalesce(?1, 0) ORDER BY "
                 "name COLLATE NOCASE, id"),
      {opt_id(folder)});
}

Result<bool> SqliteStore::vfile_update(std::int64_t id, const std::string& name,
                                       const std::string& description, const std::vector<std::string>& tags) {
  auto db = lock_connection();
  // SQLite counts the rows matched, even where the new values equal the old, so saving without a
  // change still returns true.
  TRY(changed,
      execute_sql(db.db(),
                  "UPDATE vfiles SET name = ?2, description = ?3, tags = ?4, updated_at = ?5 WHERE id = ?1 "
                  "AND owner = owner()",
                  {cell_int(id), cell_text(name), cell_text(description), cell_text(join_tags(tags)),
                   cell_int(now_unix_seconds())}));
  return changed > 0;
}

void SqliteStore::vfile_opened(std::int64_t id) {
  // A missed count of openings is not worth troubling the person with.
  auto db = lock_connection();
  // The count is raised inside the statement, so nothing has to be read first. updated_at is left
  // alone on purpose of sorting: opening a file must not move it in the "modified" order.
  auto done =
      execute_sql(db.db(),
                  "UPDATE vfiles SET open_count = open_count + 1, last_opened_at = ?2 WHERE id = ?1 AND "
                  "owner = owner()",
                  {cell_int(id), cell_int(now_unix_seconds())});
  if (!done) log_line("vfile_opened failed: " + done.error().message);
}

Result<bool> SqliteStore::vfile_move(std::int64_t id, std::optional<std::int64_t> folder) {
  auto db = lock_connection();
  // The top level needs no check, as it has no row in vfolders. Unlike vfolder_move, this does not
  // look for a file of the same name in the target.
  if (folder) TRY_VOID(ensure_vfolder_exists(db.db(), *folder));
  TRY(changed,
      execute_sql(db.db(),
                  "UPDATE vfiles SET folder_id = ?2, updated_at = ?3 WHERE id = ?1 AND owner = owner()",
                  {cell_int(id), opt_id(folder), cell_int(now_unix_seconds())}));
  return changed > 0;
}

Result<bool> SqliteStore::vfile_delete(std::int64_t id) {
  auto db = lock_connection();
  TRY(changed, execute_sql(db.db(), "DELETE FROM vfiles WHERE id = ?1 AND owner = owner()", {cell_int(id)}));
  return changed > 0;
}

// A flat list, sorted by name across all levels, so a subfolder may come before its parent. A
// caller that builds the tree has to link by parent id after reading everything.
Result<std::vector<VFolder>> SqliteStore::vfolders() {
  auto db = lock_connection();
  TRY(rows,
      fetch_rows(db.db(),
                 "SELECT id, parent_id, name, created_at, updated_at FROM vfolders WHERE owner = owner() "
                 "ORDER BY name COLLATE NOCASE, id"));
  std::vector<VFolder> folders;
  folders.reserve(rows.size());
  for (const auto& row : rows) {
    TRY(folder, vfolder_from_row(row));
    folders.push_back(std::move(folder));
  }
  return folders;
}

Result<std::pair<VFolder, bool>> SqliteStore::vfolder_create(std::optional<std::int64_t> parent,
                                                             const std::string& name) {
  // Checked before the lock and the transaction, since a bad name needs no database to be refused.
  if (auto ok = check_entry_name(name); !ok) return fail(ok.error().message);
  auto db = lock_connection();
  TRY(tx, TransactionGuard::begin(db.db()));
  if (parent) TRY_VOID(ensure_vfolder_exists(db.db(), *parent));
  TRY(existing, find_vfolder(db.db(), parent, name));
  // Leaves without a commit, as nothing has been written up to here.
  if (existing) return std::pair{std::move(*existing), false};
  std::int64_t now = now_unix_seconds();
  TRY_VOID(
      execute_sql(db.db(),
                  "INSERT INTO vfolders(owner, parent_id, name, created_at, updated_at) VALUES (owner(), ?1, "
                  "?2, ?3, ?3)",
                  {opt_id(parent), cell_text(name), cell_int(now)}));
  // Read back by parent and name to get the new id and the row as stored. The lookup above found
  // no such folder, so this finds the one just inserted.
  TRY(created, find_vfolder(db.db(), parent, name));
  if (!created) return fail_no_rows();
  TRY_VOID(tx.commit());
  return std::pair{std::move(*created), true};
}

Result<bool> SqliteStore::vfolder_rename(std::int64_t id, const std::string& name) {
  if (auto ok = check_entry_name(name); !ok) return fail(ok.error().message);
  auto db = lock_connection();
  // f is the folder being renamed and o its siblings. Leaving out f itself lets a folder be given
  // the name it already has. For an unknown id the join is empty, so there is no clash and the
  // update below returns false.
  TRY(clashes,
      query_int(db.db(),
                "SELECT count(*) FROM vfolders o JOIN vfolders f ON f.id = ?1 WHERE o.owner = owner() AND "
                "o.id <> f.id AND coalesce(o.parent_id, 0) = coalesce(f.parent_id, 0) AND o.name = ?2",
                {cell_int(id), cell_text(name)}));
  if (clashes > 0) return fail("There is already a folder called " + name + " there.");
  TRY(changed,
      execute_sql(db.db(), "UPDATE vfolders SET name = ?2, updated_at = ?3 WHERE id = ?1 AND owner = owner()",
                  {cell_int(id), cell_text(name), cell_int(now_unix_seconds())}));
  return changed > 0;
}

Result<bool> SqliteStore::vfolder_move(std::int64_t id, std::optional<std::int64_t> parent) {
  auto db = lock_connection();
  if (parent) {
    TRY_VOID(ensure_vfolder_exists(db.db(), *parent));
    // Climbs from the target to the top and looks for the moved folder on the way. With 1 holding
    // 2 and 2 holding 3, moving 1 into 3 climbs 3, 2, 1 and is refused; moving 3 into 1 climbs
    // just 1 and is allowed. The target itself is in the set, which catches a move into itself.
    // UNION drops repeats, so the climb ends even if the stored tree has a loop.
    TRY(loops,
        query_int(db.db(),
                  "WITH RECURSIVE up(id) AS (SELECT ?1 UNION SELECT v.parent_id FROM vfolders v JOIN up ON "
                  "v.id = up.id WHERE v.parent_id IS NOT NULL) SELECT count(*) FROM up WHERE id = ?2",
                  {cell_int(*parent), cell_int(id)}));
    if (loops > 0) return fail(std::string(kFolderCycleText));
  }
  // Compares with the folders already in the target, not with the present siblings. The moved
  // folder is left out, so moving it to where it already is succeeds.
  TRY(clashes,
      query_int(db.db(),
                "SELECT count(*) FROM vfolders o JOIN vfolders f ON f.id = ?1 WHERE o.owner = owner() AND "
                "o.id <> f.id AND coalesce(o.parent_id, 0) = coalesce(?2, 0) AND o.name = f.name",
                {cell_int(id), opt_id(parent)}));
  if (clashes > 0) return fail(std::string(kFolderNameTakenText));
  TRY(changed,
      execute_sql(db.db(),
                  "UPDATE vfolders SET parent_id = ?2, updated_at = ?3 WHERE id = ?1 AND owner = owner()",
                  {cell_int(id), opt_id(parent), cell_int(now_unix_seconds())}));
  return changed > 0;
}

// The subtree goes from its deepest folders up, in one transaction: each
// folder deleted has no subfolder left, so its cascade reaches only its own
// files. A cascade from the top would recurse once per level, and SQLite
// refuses past a thousand, which would leave a deep tree that can never go.
Result<bool> SqliteStore::vfolder_delete(std::int64_t id) {
  auto db = lock_connection();
  TRY(tx, TransactionGuard::begin(db.db()));
  TRY(found,
      query_int(db.db(), "SELECT count(*) FROM vfolders WHERE id = ?1 AND owner = owner()", {cell_int(id)}));
  if (found == 0) return false;
  // Breadth first, so that every folder comes after its parent; a folder
  // met twice (only a damaged library has a loop) is taken once.
  std::vector<std::int64_t> order{id};
  std::unordered_set<std::int64_t> seen{id};
  // Goes by index because the list grows during the loop, and push_back may move its storage and
  // invalidate iterators.
  for (std::size_t at = 0; at < order.size(); ++at) {
    // No owner condition is needed below the first folder: creating and moving both demand a
    // parent of the same owner, so a subtree belongs to one owner.
    TRY(rows, fetch_rows(db.db(), "SELECT id FROM vfolders WHERE parent_id = ?1", {cell_int(order[at])}));
    for (const auto& row : rows) {
      TRY(child, read_int(row, 0));
      if (seen.insert(child).second) order.push_back(child);
    }
  }
  // For folder 1 holding 2 and 3, with 4 inside 2, the list is 1, 2, 3, 4 and the deletes run 4,
  // 3, 2, 1.
  for (auto folder = order.rbegin(); folder != order.rend(); ++folder)
    TRY_VOID(execute_sql(db.db(), "DELETE FROM vfolders WHERE id = ?1", {cell_int(*folder)}));
  // A failed delete returns before this line, so a tree is not left half removed.
  TRY_VOID(tx.commit());
  return true;
}

}  // namespace doskel::store
