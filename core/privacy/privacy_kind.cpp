/*
 * Translates between kinds and their names through one table indexed by the enum's number.
 */
#include "core/privacy/privacy_kind.hpp"

#include <array>

namespace doskel::core::privacy {
namespace {

// Must keep the enum's order: Postal is 4, and entry 4 is "postal".
constexpr std::array<std::string_view, 12> kNames = {"email", "phone", "name", "address", "postal", "id",
                                                     "iban",  "card",  "ip",   "birth",   "text",   "value"};

}  // namespace

// There is no range check, so kNotPersonalByte must be sorted out before a byte is cast to a kind.
std::string_view privacy_kind_name(PrivacyKind kind) { return kNames[static_cast<std::size_t>(kind)]; }

PrivacyKind privacy_kind_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<PrivacyKind>(i);
  return PrivacyKind::Value;
}

}  // namespace doskel::core::privacy
