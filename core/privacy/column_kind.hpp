// Which kind of personal data a database column holds: from its name and the
// person's lists, or failing that from the values in a result. Pure; any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/privacy/privacy_kind.hpp"
#include "core/privacy/privacy_settings.hpp"

namespace doskel::core::privacy {

// Whether a protect or allow list names this column, alone or as
// "table.column" (a table "public.customers" is named by "customers").
bool name_listed(const std::vector<std::string>& list, std::optional<std::string_view> table,
                 std::string_view column);

std::optional<PrivacyKind> column_name_kind(const PrivacySettings& settings,
                                            std::optional<std::string_view> table, std::string_view column);

// `rows` is an array of objects keyed by column name; at most 50 string
// samples are read.
std::optional<PrivacyKind> column_kind_from_values(const nlohmann::json& rows, std::string_view column);

}  // namespace doskel::core::privacy
