// A database connection's privacy mode, read from the text of its setting,
// and the note that tells the model what that mode does to query results.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel::core::privacy {

enum class PrivacyMode { Off, Pseudonymize, Private };

// "pseudonymize" and "private" after trimming, case counting; anything else
// is off.
PrivacyMode privacy_mode_from_text(std::string_view text);

// The note for a connection in that mode; none when privacy is off.
std::optional<std::string> privacy_model_note(PrivacyMode mode);

}  // namespace doskel::core::privacy
