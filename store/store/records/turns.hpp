// The statistics of one turn of the assistant, as recorded for the usage
// report.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/fields.hpp"

namespace doskel::store {

using ojson = nlohmann::ordered_json;

// The token totals of one turn.
struct TurnUsage {
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  std::uint64_t cache_read = 0;
  std::uint64_t cache_write = 0;
  // Compares the four totals one by one, so usages with the same sum but a different split are
  // unequal.
  bool operator==(const TurnUsage&) const = default;
};

template <>
struct Shape<TurnUsage> {
  static constexpr const char* name = "TurnUsage";
  // The text writer emits a bare list only for Form::array, so a record of this form is written as
  // an object with keys.
  static constexpr Form form = Form::object_or_array;
  // Both bounds equal the number of fields listed below and have to move with it.
  static constexpr std::size_t min_len = 4, max_len = 4;
  static constexpr auto fields = std::tuple{
      field("input", &TurnUsage::input),
      field("output", &TurnUsage::output),
      field("cache_read", &TurnUsage::cache_read),
      field("cache_write", &TurnUsage::cache_write),
  };
};

// The statistics of one turn, stored as one row of `turns`.
struct TurnRecord {
  // An empty id stays apart from an id of 0, both here and in operator==.
  std::optional<std::int64_t> prompt_id;
  std::optional<std::int64_t> app_id;
  std::string provider;
  std::string model;
  std::string effort;
  bool from_library = false;
  bool fresh = false;
  std::string outcome;
  std::int64_t started_at = 0;
  std::int64_t duration_ms = 0;
  std::int64_t wait_ms = 0;
  std::int64_t lookup_ms = 0;
  // Unlike the other times, which start at 0, this one can be empty, so a missing value is not
  // mistaken for 0 ms.
  std::optional<std::int64_t> first_token_ms;
  std::int64_t steps = 0;
  std::int64_t tool_calls = 0;
  std::int64_t renders = 0;
  std::int64_t html_bytes = 0;
  TurnUsage usage;
  std::optional<std::string> system_prompt;
  std::vector<std::string> prompt_sections;
  std::optional<std::string> prompt_hash;
  std::vector<std::string> prompt_misses;
  // Empty and present-but-without-items are different values for these four lists, while
  // prompt_sections and prompt_misses can only be lists.
  std::optional<std::vector<std::string>> tools_unused;
  std::optional<std::vector<std::string>> tools_offered;
  std::optional<std::vector<std::string>> tools_called;
  std::optional<std::vector<std::string>> tools_granted;
  // The items stay JSON trees instead of typed records, so they need no Shape of their own.
  std::optional<std::vector<ojson>> tool_requests;  // kept as given
  // Covers every member, the raw requests included; ordered_json keeps insertion order, so two
  // requests with the same keys in another order are unequal.
  bool operator==(const TurnRecord&) const = default;
};

template <>
struct Shape<TurnRecord> {
  static constexpr const char* name = "TurnRecord";
  static constexpr Form form = Form::object_or_array;
  // Counts the entries of the tuple below: 27, with `usage` as one entry although it holds four
  // numbers.
  static constexpr std::size_t min_len = 27, max_len = 27;
  // A member added to the struct but not listed here would still count in operator== yet be lost
  // in JSON, so a record would no longer equal itself after being written and read back.
  static constexpr auto fields = std::tuple{
      field("prompt_id", &TurnRecord::prompt_id, Presence::optional),
      field("app_id", &TurnRecord::app_id, Presence::optional),
      field("provider", &TurnRecord::provider),
      field("model", &TurnRecord::model),
      field("effort", &TurnRecord::effort),
      field("from_library", &TurnRecord::from_library),
      field("fresh", &TurnRecord::fresh),
      field("outcome", &TurnRecord::outcome),
      field("started_at", &TurnRecord::started_at),
      field("duration_ms", &TurnRecord::duration_ms),
      field("wait_ms", &TurnRecord::wait_ms),
      field("lookup_ms", &TurnRecord::lookup_ms),
      field("first_token_ms", &TurnRecord::first_token_ms, Presence::optional),
      field("steps", &TurnRecord::steps),
      field("tool_calls", &TurnRecord::tool_calls),
      field("renders", &TurnRecord::renders),
      field("html_bytes", &TurnRecord::html_bytes),
      field("usage", &TurnRecord::usage),
      field("system_prompt", &TurnRecord::system_prompt, Presence::optional),
      field("prompt_sections", &TurnRecord::prompt_sections),
      field("prompt_hash", &TurnRecord::prompt_hash, Presence::optional),
      field("prompt_misses", &TurnRecord::prompt_misses),
      field("tools_unused", &TurnRecord::tools_unused, Presence::optional),
      field("tools_offered", &TurnRecord::tools_offered, Presence::optional),
      field("tools_called", &TurnRecord::tools_called, Presence::optional),
      field("tools_granted", &TurnRecord::tools_granted, Presence::optional),
      field("tool_requests", &TurnRecord::tool_requests, Presence::optional),
  };
};

Result<TurnUsage> read_turn_usage(const ojson& value);
// Failure comes back inside the Result, so check it before using the record.
Result<TurnRecord> read_turn_record(const ojson& value);

ojson to_json(const TurnUsage& v);
ojson to_json(const TurnRecord& v);

}  // namespace doskel::store
