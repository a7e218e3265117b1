// Reading fetched rows: typed column readers that name a failing column by
// its position, the mappers from rows to library records, the single-answer
// queries, and small helpers the store's methods and upgrade steps share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/sqlite/connection.hpp"
#include "store/store/records/apps.hpp"
#include "store/store/records/files.hpp"

namespace doskel::store {

// The debug rendering used inside error texts: Null, Int(42), Real(0.5),
// Text("a\"b"), Blob([1, 2]).
std::string cell_debug(const CellValue& cell);

Result<std::string> read_text(const StoreRow& row, std::size_t i);
// read_text that moves the text out of the row instead of copying it, for
// a large text read once.
Result<std::string> take_text(StoreRow& row, std::size_t i);
Result<std::optional<std::string>> read_opt_text(const StoreRow& row, std::size_t i);
Result<std::int64_t> read_int(const StoreRow& row, std::size_t i);
Result<std::optional<std::int64_t>> read_opt_int(const StoreRow& row, std::size_t i);
Result<bool> read_flag(const StoreRow& row, std::size_t i);

// The stored-file columns every file query selects, in this order.
inline constexpr std::string_view kVFileColumns =
    "id, name, mime, size, sha256, description, tags, source, source_path, original_modified_at, created_at, "
    "updated_at, last_opened_at, open_count, folder_id";

// The tags text split at ",", empty pieces dropped, the rest unchanged.
std::vector<std::string> split_tags(std::string_view tags);

Result<VFile> vfile_from_row(const StoreRow& row);
Result<VFile> query_vfile(Connection& db, std::string_view sql, const std::vector<CellValue>& params);
Result<std::vector<VFile>> query_vfiles(Connection& db, std::string_view sql,
                                        const std::vector<CellValue>& params);
Result<VFolder> vfolder_from_row(const StoreRow& row);
// Rows of the twelve summary columns: id, title, prompt (or its first
// request), use_count, created_at, last_used_at, language, public,
// provider = 'shared', category, design_system, completed.
Result<AppSummary> app_summary_from_row(const StoreRow& row);
Result<std::vector<AppSummary>> query_app_summaries(Connection& db, std::string_view sql,
                                                    const std::vector<CellValue>& params);
// Column 0 of the first row as an integer; NoRows when there is none.
Result<std::int64_t> query_int(Connection& db, std::string_view sql,
                               const std::vector<CellValue>& params = {});
// The title of an app by id, trashed or not, whoever owns it.
Result<std::string> app_title(Connection& db, std::int64_t app);

struct LiveVersion {
  std::int64_t id = 0;
  std::int64_t version = 0;
};
// The newest version of an app not in the trash; NoRows when there is none.
Result<LiveVersion> latest_live_version(Connection& db, std::int64_t app);
// Success when that version holds the app's current title and HTML.
Result<void> version_is_current(Connection& db, std::int64_t app, std::int64_t version);

// 64-bit FNV-1a as 16 lower-case hexadecimal digits.
std::string content_hash_hex(std::string_view bytes);

// One open request thread while `add_prompt_roots` walks the turns.
struct OpenThread {
  bool has_app = false;
  std::int64_t app_id = 0;
  std::int64_t root = 0;
  std::int64_t last = 0;
  bool operator==(const OpenThread&) const = default;
};
// Drops, in place and keeping the order, every thread whose last time is
// more than 12 hours before `now`.
void keep_recent_threads(std::vector<OpenThread>& threads, std::int64_t now);

struct ThreadTurn {
  std::string owner;
  std::int64_t prompt_id = 0;
  bool fresh = false;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> app_id;
};
// Every turn joined with its request, ordered by owner then turn id.
Result<std::vector<ThreadTurn>> read_thread_turns(Connection& db);

}  // namespace doskel::store
