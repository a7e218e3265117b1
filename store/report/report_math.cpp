#include "store/report/report_math.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>
#include <cmath>

namespace doskel::store {

namespace {

constexpr std::size_t kExcerptChars = 80;

}  // namespace

std::int64_t percentile(const std::vector<std::int64_t>& values, std::int64_t p) {
  if (values.empty()) return 0;
  std::vector<std::int64_t> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const auto n = static_cast<std::int64_t>(sorted.size());
  std::int64_t index = ((n - 1) * p + 50) / 100;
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
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) {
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

void order_rows_by_turns(std::vector<nlohmann::json>& rows) {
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

std::int64_t int_mean(const std::vector<std::int64_t>& values) {
  if (values.empty()) return 0;
  __int128 total = 0;
  for (auto v : values) total += v;
  return static_cast<std::int64_t>(total / static_cast<__int128>(values.size()));
}

double float_mean(const std::vector<std::int64_t>& values) {
  if (values.empty()) return 0.0;
  double total = 0;
  for (auto v : values) total += static_cast<double>(v);
  return total / static_cast<double>(values.size());
}

std::int64_t saturate(__int128 v) {
  if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace doskel::store
