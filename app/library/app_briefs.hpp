// The person's saved apps, most recently used first, each with its first
// request: from the store's own briefs, or, when the store cannot give them,
// from the whole list (whose apps carry their whole request chain). Blocking.
#pragma once

#include <cstdint>
#include <vector>

#include "base/error.hpp"
#include "store/store/records/apps.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

// At most `limit` apps; the briefs' failure is dropped, the list's answered.
Result<std::vector<store::AppSummary>> app_briefs_or_list(store::Store& store, std::uint64_t limit);

}  // namespace doskel::app
