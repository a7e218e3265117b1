// Reads what the usage report is computed from; the figures themselves
// are worked out in store/report/usage_report.hpp without the library.
#include <algorithm>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "base/try.hpp"
#include "store/report/usage_report.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

// Reads at most the 5000 latest turns, newest first. The loops below find values by column
// position: 0 to 9 are integers, 10 and 11 flags, 12 to 15 texts, 16 to 21 texts that may be NULL.
// Any change to the SELECT list must be made there too. The left join keeps turns that have no
// prompt row, with an empty prompt text.
Result<std::vector<TurnStatRow>> read_turn_rows(Connection& db) {
  // MAX with two arguments is SQLite's scalar form, which keeps the active time from going below
  // zero: 1200 ms with 200 ms of waiting gives 1000, and 900 ms with 1000 ms of waiting gives 0.
  auto rows =
      fetch_rows(db,
                 "SELECT t.started_at, MAX(t.duration_ms - t.wait_ms, 0), t.first_token_ms, t.steps,\n"
                 "t.tool_calls, t.html_bytes, t.input_tokens, t.output_tokens, t.cache_read,\n"
                 "t.cache_write, t.source = 'library', t.fresh, t.outcome,\n"
                 "COALESCE(t.provider, ''), COALESCE(t.model, ''), COALESCE(p.text, ''),\n"
                 "t.system_prompt, t.prompt_sections, t.prompt_misses, t.tools_unused,\n"
                 "t.tools_granted, t.tool_requests\n"
                 "FROM turns t LEFT JOIN prompts p ON p.id = t.prompt_id\n"
                 "WHERE t.owner = owner()\n"
                 "ORDER BY t.id DESC LIMIT 5000");
  if (!rows) return std::unexpected(rows.error());
  std::vector<TurnStatRow> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    TurnStatRow r;
    // The index in this array is the column number. The null entry holds the place of column 2,
    // the first-token time, which may be NULL and is therefore read separately below.
    std::int64_t* ints[] = {&r.started_at, &r.active_ms,    nullptr,          &r.steps,      &r.tool_calls,
                            &r.html_bytes, &r.input_tokens, &r.output_tokens, &r.cache_read, &r.cache_write};
    for (std::size_t i = 0; i < std::size(ints); ++i) {
      if (!ints[i]) continue;
      auto n = read_int(row, i);
      if (!n) return std::unexpected(n.error());
      *ints[i] = *n;
    }
    auto first_token = read_opt_int(row, 2);
    if (!first_token) return std::unexpected(first_token.error());
    r.first_token_ms = *first_token;
    bool* flags[] = {&r.from_library, &r.fresh};
    for (std::size_t i = 0; i < std::size(flags); ++i) {
      auto f = read_flag(row, 10 + i);
      if (!f) return std::unexpected(f.error());
      *flags[i] = *f;
    }
    std::string* texts[] = {&r.outcome, &r.provider, &r.model, &r.prompt};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
      auto t = read_text(row, 12 + i);
      if (!t) return std::unexpected(t.error());
      *texts[i] = std::move(*t);
    }
    // A NULL stays an unset optional here, so a turn that stored no prompt or list differs from
    // one that stored an empty list.
    std::optional<std::string>* optional_texts[] = {&r.system_prompt, &r.prompt_sections, &r.prompt_misses,
                                                    &r.tools_unused,  &r.tools_granted,   &r.tool_requests};
    for (std::size_t i = 0; i < std::size(optional_texts); ++i) {
      auto t = read_opt_text(row, 16 + i);
      if (!t) return std::unexpected(t.error());
      *optional_texts[i] = std::move(*t);
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Expects four columns from the query: a label, then the turns, the turns from the library and the
// tokens, in the order of the array below.
Result<std::vector<ActivityBucket>> read_bucket_rows(Connection& db, std::string_view sql) {
  TRY(rows, fetch_rows(db, sql));
  std::vector<ActivityBucket> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    ActivityBucket bucket;
    TRY(label, read_text(row, 0));
    bucket.label = std::move(label);
    std::int64_t* counts[] = {&bucket.turns, &bucket.from_library, &bucket.tokens};
    for (std::size_t i = 0; i < std::size(counts); ++i) {
      TRY(n, read_int(row, 1 + i));
      *counts[i] = n;
    }
    out.push_back(std::move(bucket));
  }
  return out;
}

// Up to five live apps, the most used first; between equal counts the one used last wins.
Result<std::vector<MostUsedApp>> read_most_used(Connection& db) {
  TRY(rows, fetch_rows(db,
                       "SELECT title, use_count FROM apps WHERE owner = owner() AND deleted_at IS NULL "
                       "ORDER BY use_count DESC, last_used_at DESC LIMIT 5"));
  std::vector<MostUsedApp> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    TRY(title, read_text(row, 0));
    TRY(uses, read_int(row, 1));
    out.push_back(MostUsedApp{std::move(title), uses});
  }
  return out;
}

// Collects all the input of the report over one connection and stops at the first failed query.
// The day and hour totals cover every stored turn of the owner, not just the 5000 read as single
// rows.
Result<UsageRows> read_usage_rows(Connection& db) {
  UsageRows rows;
  TRY(turns, read_turn_rows(db));
  rows.turns = std::move(turns);
  // Days and hours are those of the machine's local time zone.
  TRY(by_day, read_bucket_rows(db,
                               "SELECT date(started_at, 'unixepoch', 'localtime') d, COUNT(*), "
                               "SUM(source = 'library'),\n"
                               "SUM(input_tokens + output_tokens + cache_read + cache_write)\n"
                               "FROM turns WHERE owner = owner() GROUP BY d ORDER BY d DESC LIMIT 14"));
  // The query sorts downwards so that its limit keeps the latest 14 days, and the report gets them
  // oldest first. A day without turns has no bucket, so the 14 may span a longer time.
  std::reverse(by_day.begin(), by_day.end());
  rows.by_day = std::move(by_day);
  // The constant 0 fills the token column that read_bucket_rows expects. Labels run from "00" to
  // "23", and hours without turns are left out.
  TRY(by_hour, read_bucket_rows(db,
                                "SELECT strftime('%H', started_at, 'unixepoch', 'localtime') h, COUNT(*), "
                                "SUM(source = 'library'), 0\n"
                                "FROM turns WHERE owner = owner() GROUP BY h ORDER BY h"));
  rows.by_hour = std::move(by_hour);
  TRY(most_used, read_most_used(db));
  rows.most_used = std::move(most_used);
  TRY(saved, query_int(db, "SELECT COUNT(*) FROM apps WHERE owner = owner() AND deleted_at IS NULL"));
  rows.saved_apps = saved;
  TRY(prompts, query_int(db, "SELECT COUNT(*) FROM prompts WHERE owner = owner()"));
  rows.prompts_logged = prompts;
  return rows;
}

}  // namespace

Result<nlohmann::json> SqliteStore::stats() {
  auto db = lock_connection();
  TRY(rows, read_usage_rows(db.db()));
  // The time is passed in, so the report is worked out from its arguments.
  return usage_report(rows, now_unix_seconds());
}

}  // namespace doskel::store
