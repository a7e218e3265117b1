// Failures of model calls and model lists: a text for the person and, for
// the few cases callers tell apart, a kind. Also the decision whether a
// provider accepted a request, and the friendly "very busy" sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace doskel::core::llm {

struct Error {
  enum class Kind : std::uint8_t {
    Message,
    // The account's model credit is used up; the text is the provider's own.
    OutOfCredit,
    // The caller's stop token fired. Nothing was reported; callers drop it.
    Cancelled,
  };
  Kind kind = Kind::Message;
  std::string message;

  static Error text(std::string message) { return {Kind::Message, std::move(message)}; }
  static Error out_of_credit(std::string message) { return {Kind::OutOfCredit, std::move(message)}; }
  static Error cancelled() { return {Kind::Cancelled, "Cancelled."}; }
  bool is_out_of_credit() const { return kind == Kind::OutOfCredit; }
  bool is_cancelled() const { return kind == Kind::Cancelled; }
  // "OutOfCredit(<message>)" for that kind, else the text.
  std::string debug_text() const;
  bool operator==(const Error&) const = default;
};

template <class T>
using LlmResult = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error::failed(std::move(message)));
}

// Nothing for a status from 200 to 299; otherwise the error the person sees,
// built from the status and the whole error body.
std::optional<Error> llm_check_response(long status, std::string_view body);

std::optional<std::string> format_busy_message(std::uint16_t status, std::string_view message);

// `found` when given, else the string "message" of the object's "error".
std::optional<std::string> error_event_message(std::optional<std::string> found, const nlohmann::json& event);

// Why one call of the prompt clarifier failed.
struct ClarifyError {
  enum class Kind : std::uint8_t { Timeout, Failed, Busy, AccountRefused, Rejected };
  Kind kind = Kind::Failed;
  std::string detail;
};

std::string format_clarify_error(const ClarifyError& error);

}  // namespace doskel::core::llm
