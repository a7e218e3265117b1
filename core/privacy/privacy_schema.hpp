// What the masking of database results knows of one connection's tables:
// each column with the kind of personal data it holds, or none. Built from
// the connector's schema tool and kept for ten minutes in the privacy slot,
// shared read-only, so a caller may go on using one after the slot's lock
// is released.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/privacy/privacy_kind.hpp"

namespace doskel::core::privacy {

struct PrivacySchemaColumn {
  std::string name;  // lower-case
  std::optional<PrivacyKind> kind;
};

struct PrivacySchemaTable {
  std::string name;  // lower-case
  std::vector<PrivacySchemaColumn> columns;
};

struct PrivacySchema {
  std::vector<PrivacySchemaTable> tables;
};

// Read and written only under the privacy slot's lock.
struct SchemaCache {
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Entry {
    TimePoint stored;
    std::shared_ptr<const PrivacySchema> schema;
  };
  std::map<std::string, Entry> entries;
  // The monotonic clock; tests set their own.
  std::function<TimePoint()> clock;
};

}  // namespace doskel::core::privacy
