// Finding the saved apps that already do what a new request asks: the most
// recently used apps scored against the request, best first.
#include <algorithm>
#include <compare>

#include "base/error.hpp"
#include "store/search/rank_candidates.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::store {

Result<std::vector<Ranked>> SqliteStore::rank(const std::string& request, float threshold,
                                              std::uint64_t limit) {
  auto db = lock_connection();
  // The summary row without the downloaded flag: a ranked app never shows as
  // downloaded (NULL in its place reads as false).
  auto candidates = query_app_summaries(
      db.db(),
      "SELECT id, title, prompt, use_count, created_at, last_used_at, language, public, NULL, category, "
      "design_system, completed FROM apps WHERE owner = owner() AND deleted_at IS NULL "
      "ORDER BY last_used_at DESC LIMIT 5000",
      {});
  if (!candidates) return std::unexpected(candidates.error());
  auto ranked = score_rank_candidates(std::move(*candidates), request, threshold);
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) { return std::strong_order(a.score, b.score) > 0; });
  if (ranked.size() > limit) ranked.resize(static_cast<std::size_t>(limit));
  return ranked;
}

}  // namespace doskel::store
