// How model calls fail: the decision whether a
// provider accepted a request, and the friendly "very busy" sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace doskel::core::llm {

// Nothing for a status from 200 to 299; otherwise the error the person sees,
// built from the status and the whole error body.
std::optional<Error> llm_check_response(long status, std::string_view body);

// "The provider answered 502 (Bad Gateway).": the text for an error answer
// whose body is an HTML page or empty.
std::string provider_status_text(long status);

std::optional<std::string> format_busy_message(std::uint16_t status, std::string_view message);

// `found` when given, else the string "message" of the object's "error".
std::optional<std::string> error_event_message(std::optional<std::string> found, const nlohmann::json& event);

// Why one call of the prompt clarifier failed.
struct ClarifyError {
  enum class Kind : std::uint8_t { Timeout, Failed, Busy, AccountRefused, Rejected };
  Kind kind = Kind::Failed;
  std::string detail;
  bool operator==(const ClarifyError&) const = default;
};

std::string format_clarify_error(const ClarifyError& error);

}  // namespace doskel::core::llm
