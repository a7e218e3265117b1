#include "store/sqlite/app_page_query.hpp"

#include <algorithm>

#include "base/text/case.hpp"
#include "store/sqlite/like_pattern.hpp"

namespace doskel::store {

namespace {

// Each order is served by an index of the same columns (see
// listing_indexes.cpp): the expressions here and there must stay identical
// or every page sorts the whole library again.
std::string order_key(std::string_view sort) {
  if (sort == "newest") return "created_at DESC";
  if (sort == "used") return "use_count DESC, last_used_at DESC";
  if (sort == "name") return "title COLLATE NOCASE";
  return "last_used_at DESC";
}

constexpr std::string_view kDownloaded = "coalesce(provider = 'shared', 0)";

}  // namespace

AppPageStatements app_page_statements(const AppsQuery& query, std::uint64_t most) {
  AppPageStatements out;
  std::string condition(kLiveApps);
  for (const auto& word : search_words(query.q)) {
    out.params.push_back(cell_text("%" + escape_like(word) + "%"));
    condition += " AND unicode_lower(title || ' ' || prompt) LIKE ?" + std::to_string(out.params.size()) +
                 " ESCAPE '\\'";
  }
  if (query.category == "other") {
    condition +=
        " AND (category IS NULL OR category = 'other' OR category NOT IN (SELECT id FROM categories))";
  } else if (!query.category.empty()) {
    out.params.push_back(cell_text(query.category));
    condition += " AND category = ?" + std::to_string(out.params.size());
  }
  // Own apps come first. When the kind filter keeps only one of the two,
  // that key is the same for every row and is left out of the order: SQLite
  // does not see an expression fixed by the filter as already ordered and
  // would sort the whole library again.
  std::string order = std::string(kDownloaded) + ", ";
  if (query.kind == "downloaded" || query.kind == "mine") {
    condition += " AND " + std::string(kDownloaded) + (query.kind == "downloaded" ? " = 1" : " = 0");
    order.clear();
  }
  const std::uint64_t size = std::clamp<std::uint64_t>(query.limit.value_or(most), 1, most);

  if (condition != kLiveApps) out.count = "SELECT count(*) FROM apps WHERE " + condition;
  out.rows = std::string(kBriefColumns) + "FROM apps WHERE " + condition + " ORDER BY " + order +
             order_key(query.sort) + ", id DESC LIMIT " + std::to_string(size) + " OFFSET " +
             std::to_string(query.offset);
  return out;
}

}  // namespace doskel::store
