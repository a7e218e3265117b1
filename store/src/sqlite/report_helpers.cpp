/*
 * Turns stored values and query rows into the figures, short texts and JSON lists of a report, and
 * filters apps by how well they match a request. The functions keep no state and mostly stand
 * alone; only score_rank_candidates builds on others here, cutting a chain with
 * chain_first_request and merging scores with max_score. Missing or unusable text gives null or an
 * empty list, while a failed query or row in most_used_rows comes back as an error.
 */
#include "store/sqlite/report_helpers.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>

#include "store/search/fuzzy_scorer.hpp"
#include "store/sqlite/rows.hpp"

namespace doskel::store {

namespace {

constexpr std::string_view kChainSeparator = " \xE2\x86\x92 ";  // " → "
constexpr std::size_t kExcerptChars = 80;

// The larger of two scores, a side that is not a number losing.
float max_score(float running, float next) {
  // A comparison with NaN is false, so without this test a NaN in next would replace a good
  // running score. Two NaNs give NaN, which the caller drops.
  if (std::isnan(next)) return running;
  if (std::isnan(running)) return next;
  return running > next ? running : next;
}

}  // namespace

std::int64_t percentile(const std::vector<std::int64_t>& values, std::int64_t p) {
  if (values.empty()) return 0;
  std::vector<std::int64_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const auto n = static_cast<std::int64_t>(sorted.size());
  // Adding 50 before the division rounds halves up: four values and p = 50 give (3 * 50 + 50) /
  // 100 = 2, the third smallest.
  std::int64_t index = ((n - 1) * p + 50) / 100;
  // A p below 0 or above 100 could point outside the vector, so it ends at the smallest or largest
  // value.
  index = std::clamp<std::int64_t>(index, 0, n - 1);
  return sorted[static_cast<std::size_t>(index)];
}

nlohmann::json excerpt(const std::optional<std::string_view>& text) {
  if (!text) return nullptr;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text->data());
  const auto n = static_cast<std::int32_t>(text->size());
  std::string out;
  std::size_t chars = 0;
  bool pending_blank = false;
  bool cut = false;
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) c = 0xFFFD;  // keep the answer valid UTF-8
    if (u_isUWhiteSpace(c)) {
      // White space is only remembered here and written once another character follows, so none
      // appears at either end.
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
      // The blank counts towards the limit. Since another character is known to follow, text of
      // exactly 80 characters with trailing white space gets no ellipsis.
      if (chars == kExcerptChars) {
        cut = true;
        break;
      }
      out += ' ';
      ++chars;
      pending_blank = false;
    }
    if (chars == kExcerptChars) {
      cut = true;
      break;
    }
    std::uint8_t buf[4];
    std::int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, 4, c, error);
    (void)error;
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
    ++chars;
  }
  if (cut) out += "\xE2\x80\xA6";  // "…"
  return out;
}

std::vector<std::string> json_text_list(const std::optional<std::string>& text) {
  if (!text) return {};
  // With exceptions turned off, bad JSON comes back as a discarded value instead of throwing.
  const auto value = nlohmann::json::parse(*text, nullptr, false);
  if (value.is_discarded() || !value.is_array()) return {};
  std::vector<std::string> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    if (!element.is_string()) return {};
    out.push_back(element.get<std::string>());
  }
  return out;
}

nlohmann::json count_map_json(const CountMap& counts) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, count] : counts) out[name] = count;
  return out;
}

Result<std::vector<nlohmann::json>> most_used_rows(Connection& db, std::string_view sql,
                                                        const std::vector<CellValue>& params) {
  auto rows = fetch_rows(db, sql, params);
  if (!rows) return std::unexpected(rows.error());
  std::vector<nlohmann::json> out;
  out.reserve(rows->size());
  for (const auto& row : *rows) {
    // Columns are read by position, so the query must select the title first and the count second.
    auto title = read_text(row, 0);
    if (!title) return std::unexpected(title.error());
    auto uses = read_int(row, 1);
    if (!uses) return std::unexpected(uses.error());
    out.push_back(nlohmann::json{{"title", std::move(*title)}, {"uses", *uses}});
  }
  return out;
}

void order_rows_by_turns(std::vector<nlohmann::json>& rows) {
  // The JSON library tells signed from unsigned integers; mapping both to one type lets them
  // compare by value.
  auto key = [](const nlohmann::json& row) -> std::uint64_t {
    if (!row.is_object()) return 0;
    auto it = row.find("turns");
    if (it == row.end()) return 0;
    if (it->is_number_unsigned()) return it->get<std::uint64_t>();
    if (it->is_number_integer() && it->get<std::int64_t>() >= 0)
      return static_cast<std::uint64_t>(it->get<std::int64_t>());
    return 0;
  };
  std::stable_sort(rows.begin(), rows.end(),
                   [&](const nlohmann::json& a, const nlohmann::json& b) { return key(a) > key(b); });
}

// The result points into the text behind chain and is valid only as long as that text is.
std::string_view chain_first_request(std::string_view chain) {
  const std::size_t at = chain.find(kChainSeparator);
  return at == std::string_view::npos ? chain : chain.substr(0, at);
}

std::vector<Ranked> score_rank_candidates(std::vector<AppSummary> candidates, std::string_view request,
                                          float threshold) {
  std::vector<Ranked> kept;
  for (auto& app : candidates) {
    float score = fuzzy_score(request, app.title);
    score = max_score(score, fuzzy_score(request, chain_first_request(app.prompt)));
    score = max_score(score, fuzzy_score(request, app.prompt));
    // The negated comparison also drops the candidate when the threshold itself is NaN.
    if (std::isnan(score) || !(score >= threshold)) continue;
    kept.push_back(Ranked{std::move(app), score});
  }
  return kept;
}

}  // namespace doskel::store
