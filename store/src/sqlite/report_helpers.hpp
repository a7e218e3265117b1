// Small pieces the usage report and the ranking of apps are built from:
// percentiles of timings, the one-line excerpt of a request, the name lists
// kept as JSON text in turn rows, counts by name, the most-used apps, the
// order of breakdown rows and the score filter of ranking.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/sqlite/connection.hpp"
#include "store/store/records/apps.hpp"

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

// Runs a query of (title, uses) rows into {"title", "uses"} objects; the
// first unreadable row fails the whole list.
Result<std::vector<nlohmann::json>> most_used_rows(Connection& db, std::string_view sql,
                                                   const std::vector<CellValue>& params = {});

// Stable sort by the member "turns", highest first; a row without a
// non-negative integer "turns" sorts as 0.
void order_rows_by_turns(std::vector<nlohmann::json>& rows);

// The first request of a chain: the text before the first " → ", or the
// whole chain.
std::string_view chain_first_request(std::string_view chain);

// Each candidate scored against the request on its title, its first request
// and its whole chain, the best of the three kept when it reaches the
// threshold; in candidate order.
std::vector<Ranked> score_rank_candidates(std::vector<AppSummary> candidates, std::string_view request,
                                          float threshold);

}  // namespace doskel::store
