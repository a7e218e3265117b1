// Revealing: what a model wrote comes back to the person with the real
// values in place of the placeholders the store knows. Placeholders it does
// not know, and "[withheld]", stay as they are. Revealing never fails toward
// its caller, and never creates the store's file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/privacy/privacy_access.hpp"

namespace doskel::core::privacy {

// The real value's text (a string as its characters, anything else as its
// compact JSON), or none for a placeholder the store does not know.
std::optional<std::string> privacy_lookup_token(const PrivacyStore& store, std::string_view placeholder);

// Under the slot's lock.
std::string privacy_reveal_in_text(std::string_view text, const PrivacyStore& store);

// Every string of the value revealed in place, except anything under a
// member named "id": an id must keep naming the same thing. Under the lock.
void privacy_reveal_json(nlohmann::json& value, const PrivacyStore& store);

// Takes the lock itself. A text without placeholders, a store never made,
// or one that cannot be opened (a locked vault): the text unchanged.
std::string privacy_reveal_text(const PrivacyAccess& access, std::string_view text);

// An event's payload revealed in place, the same way; the lock is taken
// only when the payload holds a placeholder.
void privacy_reveal_payload(const PrivacyAccess& access, nlohmann::json& payload);

}  // namespace doskel::core::privacy
