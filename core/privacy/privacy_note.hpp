// How a database connection's privacy mode is read from its settings, and
// the note that tells the model what that mode does to query results.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/connectors/connector.hpp"

namespace doskel::core::privacy {

enum class PrivacyMode { Off, Pseudonymize, Private };

// "pseudonymize" and "private" after trimming, case counting; anything else
// is off.
PrivacyMode privacy_mode_from_text(std::string_view text);

// The note for the connection whose settings are `values` (key "privacy");
// none when privacy is off.
std::optional<std::string> privacy_model_note(const connectors::ConnectorValues& values);

}  // namespace doskel::core::privacy
