// Looking into the privacy log: the newest entries with a summary of what
// was withheld, one entry's text split into plain text and placeholders
// (real values shown on request), a search through what was sent and the
// real values behind it, and clearing. Each call holds the privacy slot's
// lock from opening the store to its final save.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/privacy/privacy_access.hpp"

namespace doskel::core::privacy {

inline constexpr std::int64_t kLogViewRows = 500;
inline constexpr int kLogKeepDays = 30;
inline constexpr std::string_view kLogEntryGoneText = "That log entry is no longer kept.";

// The list answer: "entries" (newest first, each with the "prompt" of its
// task's request when there is one), "total", "keep_days", "on".
Result<nlohmann::ordered_json> privacy_log_list(const PrivacyAccess& access, bool on);

// One entry with its "parts".
Result<nlohmann::ordered_json> privacy_log_entry(const PrivacyAccess& access, std::int64_t id, bool reveal);

// Ids of the entries whose text, or a real value behind one of its
// placeholders, holds the query (trimmed, case-blind), newest first.
Result<std::vector<std::int64_t>> privacy_log_search(const PrivacyAccess& access, std::string_view query);

// Only the log's rows go; placeholders and their values stay.
Result<void> privacy_log_clear(const PrivacyAccess& access);

// The first line that holds something, trimmed, at most 160 characters
// (then "…"); empty when there is none.
std::string privacy_log_prompt_summary(std::string_view text);

// Valid JSON laid out one member per line, two spaces per level.
std::string indent_json_text(std::string_view json);

}  // namespace doskel::core::privacy
