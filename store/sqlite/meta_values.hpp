// The owner's key-value settings in `meta`, for use under a connection the
// caller has already locked (the store's own markers and pointers, and the
// vault values written together with re-sealed secrets).
#pragma once

#include <optional>
#include <string>

#include "base/error.hpp"
#include "store/sqlite/connection.hpp"

namespace doskel::store {

// The value of `key`, none when absent, an error when it could not be read.
Result<std::optional<std::string>> read_meta_value(Connection& db, const std::string& key);
// Writes `key`, replacing any value it had.
Result<void> write_meta_value(Connection& db, const std::string& key, const std::string& value);

}  // namespace doskel::store
