// The indexes that let the library's listings read a page in their own
// order instead of sorting every app for each page. They are created when
// the library opens, only where missing; they change no row and not the
// stored schema version, so the file stays readable by every program that
// reads this version.
#pragma once

#include "store/sqlite/connection.hpp"
#include "base/error.hpp"

namespace doskel::store {

Result<void> create_listing_indexes(Connection& db);

}  // namespace doskel::store
