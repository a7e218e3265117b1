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

// kLiveApps in a form no index on the owner column can serve.
constexpr std::string_view kLiveAppsById = "+owner = owner() AND deleted_at IS NULL";

constexpr std::string_view kDownloaded = "coalesce(provider = 'shared', 0)";

// The rows after `key` in the order `sort`, all within one value of the
// downloaded flag. The descending orders compare as row values, which
// SQLite seeks in their index; the name order mixes directions, so its
// title is the seek and the id only settles equal titles.
std::string after_key(std::string_view sort, const PageKey& key, std::vector<CellValue>& params) {
  const auto next = [&](CellValue value) {
    params.push_back(std::move(value));
    return "?" + std::to_string(params.size());
  };
  if (sort == "newest") {
    const auto created = next(cell_int(key.created_at));
    return "(created_at, id) < (" + created + ", " + next(cell_int(key.id)) + ")";
  }
  if (sort == "used") {
    const auto used = next(cell_int(key.use_count));
    const auto last = next(cell_int(key.last_used_at));
    return "(use_count, last_used_at, id) < (" + used + ", " + last + ", " + next(cell_int(key.id)) + ")";
  }
  if (sort == "name") {
    const auto title = next(cell_text(key.title));
    const auto id = next(cell_int(key.id));
    return "title COLLATE NOCASE >= " + title + " AND (title COLLATE NOCASE > " + title + " OR id < " + id +
           ")";
  }
  const auto last = next(cell_int(key.last_used_at));
  return "(last_used_at, id) < (" + last + ", " + next(cell_int(key.id)) + ")";
}

}  // namespace

PageKey page_key_of(const AppSummary& last) {
  return PageKey{last.downloaded, last.use_count, last.created_at, last.last_used_at, last.id, last.title};
}

AppPageStatements app_page_statements(const AppsQuery& query, std::uint64_t most,
                                      const std::optional<PageKey>& after) {
  AppPageStatements out;
  std::string condition(kLiveApps);
  const auto words = search_words(query.q);
  // The trigram index narrows the apps to those holding every trigram of
  // the longer words; the LIKE tests below stay the judge of a match.
  const auto match = substring_index_match(words);
  if (match) {
    out.params.push_back(cell_text(*match));
    condition += " AND id IN (SELECT rowid FROM apps_trgm WHERE apps_trgm MATCH ?" +
                 std::to_string(out.params.size()) + ")";
  }
  for (const auto& word : words) {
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
  const bool one_kind = query.kind == "downloaded" || query.kind == "mine";
  if (one_kind) {
    condition += " AND " + std::string(kDownloaded) + (query.kind == "downloaded" ? " = 1" : " = 0");
    order.clear();
  }
  out.size = std::clamp<std::uint64_t>(query.limit.value_or(most), 1, most);
  const std::string limit = " LIMIT " + std::to_string(out.size);
  const std::string ordered = " ORDER BY " + order + order_key(query.sort) + ", id DESC" + limit;
  // A page after a key, and the downloaded apps that follow the own ones,
  // hold one kind only: the same order without its fixed first key, which
  // their index serves from the key on (with it SQLite sorts every row
  // after the key).
  const std::string one_kind_ordered = " ORDER BY " + order_key(query.sort) + ", id DESC" + limit;

  if (condition != kLiveApps) {
    // The count reads every match. Led by an owner index it would walk the
    // whole library testing each id against the trigram index's list; the
    // unary plus rules those indexes out, so the count looks up only the
    // listed apps by id. The page itself keeps its order's index, which
    // stops at the page's last row.
    const std::string counted =
        match ? std::string(kLiveAppsById) + condition.substr(kLiveApps.size()) : condition;
    out.count = "SELECT count(*) FROM apps WHERE " + counted;
    out.count_params = out.params;
  }
  if (!after) {
    out.rows = std::string(kBriefColumns) + "FROM apps WHERE " + condition + ordered + " OFFSET " +
               std::to_string(query.offset);
    return out;
  }
  std::string keyed = condition;
  if (!one_kind) {
    keyed += " AND " + std::string(kDownloaded) + (after->downloaded ? " = 1" : " = 0");
    if (!after->downloaded) {
      out.rest = std::string(kBriefColumns) + "FROM apps WHERE " + condition + " AND " +
                 std::string(kDownloaded) + " = 1" + one_kind_ordered;
      out.rest_params = out.params;
    }
  }
  keyed += " AND " + after_key(query.sort, *after, out.params);
  out.rows = std::string(kBriefColumns) + "FROM apps WHERE " + keyed + one_kind_ordered;
  return out;
}

}  // namespace doskel::store
