/*
 * Asks the store for its briefs first and falls back to the whole list, cut to `limit` here
 * because list_apps takes no limit.
 */
#include "app/library/app_briefs.hpp"

namespace doskel::app {

Result<std::vector<store::AppSummary>> app_briefs_or_list(store::Store& store, std::uint64_t limit) {
  if (auto briefs = store.app_briefs(limit)) return std::move(*briefs);
  auto apps = store.list_apps();
  if (!apps) return std::unexpected(apps.error());
  if (apps->size() > limit) apps->resize(limit);
  return std::move(*apps);
}

}  // namespace doskel::app
