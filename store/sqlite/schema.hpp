// The library's schema: the current version, the connection settings, the
// creation and index scripts, the upgrade ladder from every older version,
// the seeded categories, and the SQL functions of the library connection.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "store/sqlite/connection.hpp"

namespace doskel::store {

struct OwnerCell;

inline constexpr int kSchemaVersion = 34;

// The highest app number ever given, kept in meta (owner '') by a trigger on
// every added app. A page's storage space and the records kept of an app
// are keyed by its number, so a number is never given twice.
inline constexpr std::string_view kAppHighWaterKey = "app-id-high-water";

// The number of the next app of the library in `schema` ("main" or an
// attached one): above both the highest app there and the high-water mark.
std::string next_app_id_sql(std::string_view schema);

inline constexpr std::array<std::string_view, 12> kDefaultCategories = {
    "games",     "stories",     "tools",   "work",        "office", "music",
    "education", "development", "science", "exploration", "art",    "other"};

// The text a library made by a newer program is refused with.
inline constexpr std::string_view kNewerLibraryText = "that database comes from a newer version of Doskel";

// Brings a library connection to the current schema. A library of a newer
// version is refused untouched. Each upgrade step commits together with its
// version bump, so a failure leaves the file at the last finished step and
// the next run continues from there.
Result<void> init_schema(Connection& db);

// Makes the kept count of live apps per owner agree with the apps table;
// true when it had to be corrected. Run after whole libraries are merged or
// replaced, whose files may carry counts of their own.
Result<bool> reconcile_live_counts(Connection& db);

// The stored schema version ("PRAGMA user_version").
Result<std::int64_t> schema_version(Connection& db);

// Registers owner() (reading `cell`) and unicode_lower(text).
Result<void> register_library_functions(Connection& db, std::shared_ptr<OwnerCell> cell);

}  // namespace doskel::store
