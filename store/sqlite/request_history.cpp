// The history of requests: the distinct recent ones for suggestions, the
// conversations they form with what each request cost, and trimming it.
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <algorithm>
#include <limits>
#include <unordered_map>

#include "base/error.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

// SQLite integers are signed 64-bit. A plain cast of a larger count would turn negative, and
// SQLite takes a negative LIMIT as no limit, so the value is capped instead.
std::int64_t as_sql_int(std::uint64_t n) {
  return static_cast<std::int64_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::int64_t>::max()));
}

// A command rather than a request: "/" or "\" after leading white space.
bool is_slash_request(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    // U8_NEXT moves i past the character, so its start is kept for the test below. An invalid byte
    // gives a negative c and counts as the first non-space character. Empty or blank text falls
    // out of the loop as false.
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c >= 0 && u_isUWhiteSpace(c)) continue;
    return text[at] == '/' || text[at] == '\\';
  }
  return false;
}

}  // namespace

// Grouping by text leaves one row for each distinct request, placed by its latest use: with "a"
// stored as ids 1 and 3 and "b" as id 2, the result is "a", "b".
Result<std::vector<std::string>> SqliteStore::recent_prompts(std::uint64_t limit) {
  auto db = lock_connection();
  auto rows = fetch_rows(db.db(),
                         "SELECT text FROM prompts WHERE owner = owner() AND trim(text) <> '' "
                         "AND substr(ltrim(text), 1, 1) NOT IN ('/', '\\') "
                         "GROUP BY text ORDER BY MAX(id) DESC LIMIT ?1",
                         {cell_int(as_sql_int(limit))});
  if (!rows) return std::unexpected(rows.error());
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    auto text = read_text(row, 0);
    if (!text) return std::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

// Folds rows, newest request first, into threads keyed by the text of their root. A thread is
// created at its newest row, so threads come out by latest activity. The joins repeat a request
// once for each of its turns, so the costs and follow-ups below are checked for duplicates. The
// 5000 caps joined rows, not threads.
Result<std::vector<PromptThread>> SqliteStore::prompt_threads(std::uint64_t limit) {
  auto db = lock_connection();
  auto rows =
      fetch_rows(db.db(),
                 "SELECT p.text, r.text, t.duration_ms, "
                 "t.input_tokens + t.output_tokens + t.cache_read + t.cache_write, "
                 "NULLIF(t.model, '') "
                 "FROM prompts p LEFT JOIN prompts r ON r.id = p.root_id "
                 "LEFT JOIN turns t ON t.prompt_id = p.id "
                 "WHERE p.owner = owner() AND trim(p.text) <> '' ORDER BY p.id DESC, t.id DESC LIMIT 5000");
  if (!rows) return std::unexpected(rows.error());

  std::vector<PromptThread> threads;
  std::unordered_map<std::string, std::size_t> place;
  for (const auto& row : *rows) {
    auto own = read_text(row, 0);
    if (!own) return std::unexpected(own.error());
    auto root = read_opt_text(row, 1);
    if (!root) return std::unexpected(root.error());
    auto ms = read_opt_int(row, 2);
    if (!ms) return std::unexpected(ms.error());
    auto tokens = read_opt_int(row, 3);
    if (!tokens) return std::unexpected(tokens.error());
    auto model = read_opt_text(row, 4);
    if (!model) return std::unexpected(model.error());

    if (is_slash_request(*own)) continue;
    // A request stands as its own thread when it has no root, when the root is a command, or when
    // the root has the same text, since a repeat is no follow-up of itself.
    const bool follows = *root && !is_slash_request(**root) && **root != *own;
    const std::string& key = follows ? **root : *own;
    auto found = place.find(key);
    if (found == place.end()) {
      found = place.emplace(key, threads.size()).first;
      threads.push_back(PromptThread{key, {}, {}});
    }
    PromptThread& thread = threads[found->second];
    // Rows run from new to old, so the first complete cost met for a text is its newest and later
    // ones are ignored. Tokens are NULL when the request has no turn or one of the four counts is
    // NULL.
    if (*ms && *tokens && !thread.costs.contains(*own))
      thread.costs.emplace(*own, PromptCost{**ms, **tokens, std::move(*model)});
    if (follows &&
        std::find(thread.follow_ups.begin(), thread.follow_ups.end(), *own) == thread.follow_ups.end())
      thread.follow_ups.push_back(*own);
  }
  if (threads.size() > limit) threads.resize(static_cast<std::size_t>(limit));
  // Follow-ups were gathered newest first and are turned to oldest first. A repeated one keeps its
  // latest place: B, C, B gathers as B, C and ends as C, B.
  for (auto& thread : threads) std::reverse(thread.follow_ups.begin(), thread.follow_ups.end());
  return threads;
}

// Links a request to the first one of its thread, or unlinks it when root is empty. A root that is
// the request itself, is absent or belongs to another owner matches no row, and the call still
// succeeds without a change.
Result<void> SqliteStore::set_prompt_root(std::int64_t prompt, std::optional<std::int64_t> root) {
  auto db = lock_connection();
  auto done = execute_sql(db.db(),
                          "UPDATE prompts SET root_id = ?2 WHERE id = ?1 AND owner = owner() "
                          "AND (?2 IS NULL OR (?2 <> ?1 AND EXISTS (SELECT 1 FROM prompts WHERE id = ?2 AND "
                          "owner = owner())))",
                          {cell_int(prompt), root ? cell_int(*root) : cell_null()});
  if (!done) return std::unexpected(done.error());
  return {};
}

Result<std::uint64_t> SqliteStore::delete_prompt(const std::string& text, bool thread) {
  auto db = lock_connection();
  std::uint64_t removed = 0;
  if (thread) {
    // Follow-ups go first because the subquery finds them through the root rows, which the second
    // statement deletes. A row removed here is gone by then, so the sum counts it once.
    auto done = execute_sql(db.db(),
                            "DELETE FROM prompts WHERE owner = owner() "
                            "AND root_id IN (SELECT id FROM prompts WHERE owner = owner() AND text = ?1)",
                            {cell_text(text)});
    if (!done) return std::unexpected(done.error());
    removed += static_cast<std::uint64_t>(*done);
  }
  auto done =
      execute_sql(db.db(), "DELETE FROM prompts WHERE owner = owner() AND text = ?1", {cell_text(text)});
  if (!done) return std::unexpected(done.error());
  return removed + static_cast<std::uint64_t>(*done);
}

}  // namespace doskel::store
