/*
 * Maps the setting's text to a privacy mode and the mode to the note given to the model. Both
 * functions are pure: they keep no state and open no store.
 */
#include "core/privacy/privacy_note.hpp"

#include "base/text/utf8.hpp"

namespace doskel::core::privacy {
namespace {

// Groups smaller than this are left out of aggregates in private mode.
constexpr int kPrivateGroupThreshold = 5;

}  // namespace

PrivacyMode privacy_mode_from_text(std::string_view text) {
  // Empty or unknown text falls through to Off without an error, so a new mode needs its word
  // added here as well as in the switch below.
  text = trim_unicode_space(text);
  if (text == "pseudonymize") return PrivacyMode::Pseudonymize;
  if (text == "private") return PrivacyMode::Private;
  return PrivacyMode::Off;
}

std::optional<std::string> privacy_model_note(PrivacyMode mode) {
  // There is no default case, which lets a compiler warn when a new mode has no note; the return
  // after the switch covers a value outside the enumerators.
  switch (mode) {
    case PrivacyMode::Off:
      return std::nullopt;
    case PrivacyMode::Pseudonymize:
      // The sample placeholder has the form privacy_make_placeholder builds, kind, dash and eight
      // hex digits, so the two have to change together.
      return "Privacy is on (pseudonymize): personal data in results arrives as placeholders such as "
             "[name-1a2b3c4d] or [email-…]; postcodes keep their first characters, birth dates only the "
             "year, and free-text notes are withheld. A placeholder stands for one real value: pass it in "
             "`params` to match it exactly (never in the SQL text); it cannot be matched with LIKE or "
             "ranges. Group and count by placeholders freely. The schema marks the protected columns. Apps "
             "on screen get the real data, so build them to query the database themselves, and never ask "
             "the user for the real values.";
    case PrivacyMode::Private:
      // The threshold is inserted from the constant, so the model reads "groups with n < 5".
      return "Privacy is on (private): you never see rows. A query returns its row count and each "
             "column's type and null and distinct counts. To see figures, run an aggregate (GROUP BY) that "
             "outputs no personal column and includes COUNT(*) AS n; groups with n < " +
             std::to_string(kPrivateGroupThreshold) +
             " are left out. Apps on screen get the real data, so build them to query the database "
             "themselves.";
  }
  return std::nullopt;
}

}  // namespace doskel::core::privacy
