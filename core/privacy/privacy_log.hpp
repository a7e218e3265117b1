// The privacy log: every text sent to a model while privacy applies,
// sealed, with the counts of what was withheld, so the person can see
// afterwards exactly what left the computer. Rows live in the store's "log"
// table; the store prunes them when it opens.
//
// Writing never fails toward the caller: a failure is one line on standard
// error and the request goes on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <re2/re2.h>
#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/privacy/privacy_access.hpp"
#include "store/sqlite/connection.hpp"

namespace doskel::core::privacy {

// Texts longer than this are stored cut, on a character boundary, with
// "\n…" after them.
inline constexpr std::size_t kLogTextLimit = 200'000;

// Every placeholder and every "[withheld]".
const re2::RE2& placeholder_or_withheld_pattern();

// The text as stored: whole up to the limit, else cut and marked.
std::string privacy_log_cut(std::string_view text);

// What was withheld, as compact JSON with its keys in byte order: one key
// per placeholder kind and "withheld" (occurrences in the whole text), and
// a whole JSON object's positive "rows_withheld" and "groups_withheld".
std::string privacy_log_counts(std::string_view text);

void privacy_log_write(const PrivacyAccess& access, std::uint64_t task, std::string_view kind,
                       std::string_view source, std::string_view model, std::string_view text);

// A row of (id, at, task, kind, source, model, counts) as the log commands
// answer it; the database's error text when a column has the wrong type.
Result<nlohmann::ordered_json> privacy_log_row_json(const store::StoreRow& row);

}  // namespace doskel::core::privacy
