#include "store/sqlite/listing_indexes.hpp"
#include "base/error.hpp"

#include <string_view>

namespace doskel::store {

namespace {

// One index per order of the library screen (app_page_query.cpp), with the
// same expressions in the same directions, so SQLite walks the index and
// stops after the page. Only apps outside the trash are listed, so only
// they are indexed. The last one serves the search by text, newest change
// first.
constexpr std::string_view kListingIndexScript = R"SQL(
CREATE INDEX IF NOT EXISTS apps_page_recent ON apps(owner, coalesce(provider = 'shared', 0),
  last_used_at DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS apps_page_newest ON apps(owner, coalesce(provider = 'shared', 0),
  created_at DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS apps_page_used ON apps(owner, coalesce(provider = 'shared', 0),
  use_count DESC, last_used_at DESC, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS apps_page_name ON apps(owner, coalesce(provider = 'shared', 0),
  title COLLATE NOCASE, id DESC) WHERE deleted_at IS NULL;
CREATE INDEX IF NOT EXISTS apps_live_updated ON apps(owner, updated_at DESC) WHERE deleted_at IS NULL;
)SQL";

}  // namespace

Result<void> create_listing_indexes(Connection& db) { return execute_batch(db, kListingIndexScript); }

}  // namespace doskel::store
