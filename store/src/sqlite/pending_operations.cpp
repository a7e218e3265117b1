// Store operations of the local library that are not built yet. Each
// refuses with "not available" (the quiet ones report it and answer their
// empty value). An operation moves out of this file into its area's file
// when it is built.
#include "sqlite/sqlite_store.hpp"

namespace doskel::store {

namespace {

std::unexpected<StoreError> not_available() { return store_fail("not available"); }

}  // namespace

StoreResult<void> SqliteStore::export_library(const std::string&) { return not_available(); }

StoreResult<void> SqliteStore::replace_library(const std::string&) { return not_available(); }

StoreResult<nlohmann::json> SqliteStore::merge_library(const std::string&) { return not_available(); }

}  // namespace doskel::store
