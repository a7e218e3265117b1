// The kinds of personal value the privacy layer tells apart. The number is
// the order below; the name stands inside placeholders and in the privacy
// store's category column.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace doskel::core::privacy {

enum class PrivacyKind : std::uint8_t {
  Email,
  Phone,
  Name,
  Address,
  Postal,
  Id,
  Iban,
  Card,
  Ip,
  Birth,
  Text,
  Value,
};

// Where a kind is stored as a byte, this one means not personal.
inline constexpr std::uint8_t kNotPersonalByte = 255;

std::string_view privacy_kind_name(PrivacyKind kind);

// A name that is none of the twelve reads as `Value`, so a damaged row still
// reveals.
PrivacyKind privacy_kind_from_name(std::string_view name);

}  // namespace doskel::core::privacy
