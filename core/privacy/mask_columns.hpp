// Which columns of a database result hold personal data: from the
// connection's schema, the person's protect and allow lists, where each
// column comes from and, failing all that, the values themselves. Pure; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/privacy/privacy_kind.hpp"
#include "core/privacy/privacy_schema.hpp"
#include "core/privacy/privacy_settings.hpp"

namespace doskel::core::privacy {

// The base column a result column comes from: (table, column).
using ColumnOrigin = std::optional<std::pair<std::string, std::string>>;

// From a schema tool's result ("tables": [{"name", "schema"?, "columns":
// [{"name", …}]}]); entries of other shapes are skipped.
PrivacySchema build_privacy_schema(const nlohmann::ordered_json& schema_result,
                                   const PrivacySettings& settings);

// One kind, or none, per result column. `origins` is empty, or holds one
// entry per column.
std::vector<std::optional<PrivacyKind>> classify_columns(const std::vector<std::string>& names,
                                                         const std::vector<ColumnOrigin>& origins,
                                                         const nlohmann::json& rows, std::string_view sql,
                                                         const PrivacySchema& schema,
                                                         const PrivacySettings& settings);

}  // namespace doskel::core::privacy
