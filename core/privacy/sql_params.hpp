// Placeholders in the arguments of an SQL connector's tool: what the model or
// a page passes as a query parameter goes to the database as the real value
// it stands for, and a placeholder written into the SQL text itself is
// refused, since it could only match the placeholder's own characters.
// Takes the privacy slot's lock itself and lets it go before answering, so
// the connector never runs under it. Blocking (the store's SQLite file).
#pragma once

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/privacy/privacy_access.hpp"

namespace doskel::core::privacy {

inline constexpr std::string_view kPlaceholderInSqlText =
    "The SQL text contains a privacy placeholder. Put each placeholder in `params` and use a placeholder "
    "(?, $1 or @P1) in the SQL instead.";

// The arguments to hand the connector: unchanged without a placeholder;
// otherwise "params" rewritten (a param that is one placeholder becomes its
// real value with the type it was kept with; placeholders inside a longer
// text are revealed in it). Other arguments are left as they are.
Result<nlohmann::json> privacy_resolve_sql_params(const PrivacyAccess& access, const nlohmann::json& args);

}  // namespace doskel::core::privacy
