// Small pieces the usage report is built from: percentiles and means of
// timings, the one-line excerpt of a request, the name lists kept as JSON
// text in turn rows, counts by name and the order of breakdown rows.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace doskel::store {

// The element at index ((n - 1) * p + 50) / 100 of the sorted values (the
// nearest rank, halves up); 0 for no values. The values keep their order.
std::int64_t percentile(const std::vector<std::int64_t>& values, std::int64_t p);

// A text on one line (white space runs become one blank, none at the ends),
// cut to 80 characters followed by "…" when longer; null for no text.
nlohmann::json excerpt(const std::optional<std::string_view>& text);

// The strings of a JSON array text; empty for no text, for text that is not
// JSON, for another JSON type or for an array holding anything but strings.
std::vector<std::string> json_text_list(const std::optional<std::string>& text);

// Counts by name, in ascending byte order of the names.
using CountMap = std::map<std::string, std::uint64_t>;
nlohmann::json count_map_json(const CountMap& counts);

// Stable sort by the member "turns", highest first; a row without a
// non-negative integer "turns" sorts as 0.
void order_rows_by_turns(std::vector<nlohmann::json>& rows);

// Sums of stored counts: a library of absurd figures saturates rather than
// wrapping around to a negative total.
std::int64_t saturate(__int128 v);

// Integer mean truncated toward zero, 0 for no values.
std::int64_t int_mean(const std::vector<std::int64_t>& values);
// Mean in double precision, 0.0 for no values.
double float_mean(const std::vector<std::int64_t>& values);

}  // namespace doskel::store
