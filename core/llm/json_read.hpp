// Tolerant reads of provider JSON: a member of the wrong type counts as
// missing, as every wire format asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace doskel::core::llm {

// The member `key` of `value`, or nullptr when `value` is no object or has
// no such member.
inline const nlohmann::json* json_member(const nlohmann::json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  const auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// The member as a string, or nullptr.
inline const std::string* json_string(const nlohmann::json& value, std::string_view key) {
  const auto* member = json_member(value, key);
  return member && member->is_string() ? member->get_ptr<const std::string*>() : nullptr;
}

inline std::string_view json_text_or_empty(const nlohmann::json& value, std::string_view key) {
  const auto* text = json_string(value, key);
  return text ? std::string_view(*text) : std::string_view();
}

// A non-negative integer value, or nothing.
inline std::optional<std::uint64_t> json_as_u64(const nlohmann::json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value->get<std::int64_t>());
  return std::nullopt;
}

inline std::optional<std::uint64_t> json_u64(const nlohmann::json& value, std::string_view key) {
  return json_as_u64(json_member(value, key));
}

// The member, or a JSON null when there is none.
inline const nlohmann::json& member_or_null(const nlohmann::json& value, std::string_view key) {
  static const nlohmann::json null_value;
  const auto* member = json_member(value, key);
  return member ? *member : null_value;
}

}  // namespace doskel::core::llm
