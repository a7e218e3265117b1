// A page of the library computed from the whole list of apps, for a store
// that cannot page by itself. Pure: the caller reads the store.
#pragma once

#include <string>
#include <vector>

#include "store/store/records/apps.hpp"

namespace doskel::app {

// `categories` are the library's known ids (empty when they could not be
// read); `apps` every live app with its whole request chain, `all` their
// number. The page's apps carry only their first request.
store::AppsPage fallback_apps_page(const store::AppsQuery& query, const std::vector<std::string>& categories,
                                   std::vector<store::AppSummary> apps);

}  // namespace doskel::app
