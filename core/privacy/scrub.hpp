// Scrubbing a text before it leaves for a model: placeholders already in it
// stay, every value the store knows becomes its placeholder, and values the
// detectors find get new placeholders, saved at once. The caller has
// decided that privacy applies to where the text goes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/privacy/privacy_access.hpp"

namespace doskel::core::privacy {

// "Privacy is on, but its placeholders can't be saved (<error>). Nothing was
// sent."
std::string privacy_cannot_save_text(std::string_view error);

// The scrubbed text. Errors: the store cannot be opened
// (privacy_cannot_open_text), or its new placeholders cannot be saved even
// on a second try (privacy_cannot_save_text): a placeholder sent without
// its value saved could never be revealed after a restart.
Result<std::string> privacy_scrub_text(const PrivacyAccess& access, std::string_view text);

// The replacing itself, on an open store in the locked slot; new
// placeholders are left pending.
std::string privacy_scrub_in_slot(PrivacySlot& slot, std::string_view text);

// The text holds something shaped like a placeholder.
bool privacy_text_has_placeholder(std::string_view text);

}  // namespace doskel::core::privacy
