/*
 * Records what was sent to a model. privacy_log_write opens the store under its lock and inserts
 * one row: the text itself is cut to a limit and sealed, while the counts of its placeholders are
 * stored readable beside it. privacy_log_row_json turns a stored row back into JSON without
 * touching the sealed text, so a list of entries needs no unsealing.
 */
#include "core/privacy/privacy_log.hpp"

#include <cstdio>
#include <map>

#include "base/clock.hpp"
#include "base/diagnostics.hpp"
#include "base/try.hpp"
#include "core/privacy/placeholder_pattern.hpp"

namespace doskel::core::privacy {
namespace {

constexpr std::string_view kWithheld = "[withheld]";

void report_log_failure(std::string_view error) {
  log_line_as_written("Brisel: could not write the privacy log: " + std::string(error));
}

Result<std::string> seal_and_insert(PrivacyStore& store, std::uint64_t task, std::string_view kind,
                                    std::string_view source, std::string_view model, std::string_view text) {
  // Counted on the full text, before the cut, so placeholders beyond the limit are still included.
  const std::string counts = privacy_log_counts(text);
  TRY(sealed, store::seal_secret(store.seal_key, "privacy/log", privacy_log_cut(text)));
  TRY_VOID(store::execute_sql(
      store.db,
      "INSERT INTO log (at, task, kind, source, model, counts, sent) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
      {store::cell_int(now_unix_seconds()), store::cell_int(static_cast<std::int64_t>(task)),
       store::cell_text(std::string(kind)), store::cell_text(std::string(source)),
       store::cell_text(std::string(model)), store::cell_text(counts), store::cell_text(sealed)}));
  // The empty string only signals success.
  return std::string();
}

}  // namespace

const re2::RE2& placeholder_or_withheld_pattern() {
  static const re2::RE2 pattern(R"(\[[a-z]{2,8}-[0-9a-f]{8,16}\]|\[withheld\])");
  return pattern;
}

std::string privacy_log_cut(std::string_view text) {
  if (text.size() <= kLogTextLimit) return std::string(text);
  // Steps back while the first dropped byte is a UTF-8 continuation byte, so no character is
  // split. If the limit falls on the second byte of the three in "€", the cut moves to its first
  // byte and the whole sign is left out.
  std::size_t cut = kLogTextLimit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "\n\u2026";
}

std::string privacy_log_counts(std::string_view text) {
  std::map<std::string, std::int64_t> counts;
  for_each_pattern_match(placeholder_or_withheld_pattern(), text, [&](std::size_t, std::string_view match) {
    // For "[email-1a2b3c4d]" the dash is at 6, so five characters from position 1 give "email".
    // The withheld mark has no dash and needs its own branch.
    if (match == kWithheld)
      ++counts["withheld"];
    else
      ++counts[std::string(match.substr(1, match.find('-') - 1))];
  });
  // Parsing without exceptions: text that is not JSON gives a discarded value, which is not an
  // object, and only the pattern counts remain.
  const auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_object())
    for (const char* key : {"rows_withheld", "groups_withheld"}) {
      const auto member = parsed.find(key);
      if (member == parsed.end()) continue;
      // A private-mode summary of 12 rows carries "rows_withheld": 12, which is copied as it
      // stands. Zero is left out, and a number too large for a signed 64-bit integer is held at
      // its maximum.
      if (member->is_number_unsigned() && member->get<std::uint64_t>() > 0)
        counts[key] =
            static_cast<std::int64_t>(std::min<std::uint64_t>(member->get<std::uint64_t>(), INT64_MAX));
    }
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, count] : counts) out[key] = count;
  return out.dump();
}

void privacy_log_write(const PrivacyAccess& access, std::uint64_t task, std::string_view kind,
                       std::string_view source, std::string_view model, std::string_view text) {
  // Kept outside the block so that the failure is reported after the lock is released.
  std::string error;
  {
    auto slot = lock_privacy_store();
    auto store = privacy_open_in_slot(slot.slot(), access);
    if (!store) {
      error = store.error().message;
    } else {
      if (auto written = seal_and_insert(**store, task, kind, source, model, text); !written)
        error = written.error().message;
      // Runs even if the insert failed, because placeholders waiting to be saved do not depend on
      // the log row.
      privacy_save_or_report(**store);
    }
  }
  if (!error.empty()) report_log_failure(error);
}

// Expects the columns in the order id, at, task, kind, source, model, counts; a query that feeds
// it must select them so. A short row or a wrong type gives an error that names the column.
Result<nlohmann::ordered_json> privacy_log_row_json(const store::StoreRow& row) {
  const auto text_at = [&](std::size_t column) -> Result<std::string> {
    if (column < row.size())
      if (const auto* text = std::get_if<std::string>(&row[column])) return *text;
    return fail("column " + std::to_string(column) + " of the privacy log is not a text");
  };
  const auto int_at = [&](std::size_t column) -> Result<std::int64_t> {
    if (column < row.size())
      if (const auto* number = std::get_if<std::int64_t>(&row[column])) return *number;
    return fail("column " + std::to_string(column) + " of the privacy log is not an integer");
  };
  TRY(counts_text, text_at(6));
  TRY(id, int_at(0));
  TRY(at, int_at(1));
  TRY(task, int_at(2));
  TRY(kind, text_at(3));
  TRY(source, text_at(4));
  TRY(model, text_at(5));
  // Counts that can't be read become an empty object, so the rest of the entry can still be shown.
  auto counts = nlohmann::ordered_json::parse(counts_text, nullptr, false);
  if (counts.is_discarded() || !counts.is_object()) counts = nlohmann::ordered_json::object();
  nlohmann::ordered_json row_json;
  row_json["id"] = id;
  row_json["at"] = at;
  // Undoes the cast made on insert: a task number above the signed maximum is stored as a negative
  // integer and comes back unchanged.
  row_json["task"] = static_cast<std::uint64_t>(task);
  row_json["kind"] = kind;
  row_json["source"] = source;
  row_json["model"] = model;
  row_json["counts"] = counts;
  return row_json;
}

}  // namespace doskel::core::privacy
