/*
 * Turns a failed model call into an error text for a person. llm_check_response looks for the
 * provider's message in the answer's JSON, lets format_busy_message replace it when the status
 * means overload, and falls back on provider_status_text when the body is empty or a web page.
 * error_event_message finds the same kind of message in a single event, and format_clarify_error
 * words a ClarifyError.
 */
#include "core/llm/llm_error.hpp"

#include <charconv>

#include "base/error.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::core::llm {

namespace {

// Empty for a status not listed; the caller then leaves out the parentheses, as in "The provider
// answered 418."
std::string_view reason_phrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 413:
      return "Payload Too Large";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return {};
  }
}

// An error page of a proxy or web server, or nothing at all: no text meant
// for a person.
bool is_page_or_empty(std::string_view text) {
  const std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty()) return true;
  if (trimmed.front() != '<') return false;
  // The lowered start is enough for the prefixes below and keeps a long page from being converted
  // whole. Text that begins with '<' but matches none of them still counts as a message.
  const std::string head = unicode_lower_lossy(utf8_prefix(trimmed, 200));
  return head.starts_with("<!doctype html") || head.starts_with("<html") || head.starts_with("<head") ||
         head.starts_with("<body") || head.starts_with("<?xml") || head.starts_with("<!--");
}

}  // namespace

std::string provider_status_text(long status) {
  const std::string_view reason = reason_phrase(status);
  return "The provider answered " + std::to_string(status) +
         (reason.empty() ? std::string() : " (" + std::string(reason) + ")") + ".";
}

std::optional<Error> llm_check_response(long status, std::string_view body) {
  if (status >= 200 && status <= 299) return std::nullopt;
  // Invalid bytes are replaced before parsing, because the parser rejects bad UTF-8 and one such
  // byte would hide the provider's message.
  const std::string text = utf8_lossy(body);
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  std::optional<std::string> message;
  if (doc.is_object()) {
    // The most specific place wins: error.message, then error itself as a string, then a top-level
    // message. Broken JSON gives a discarded value, which is no object, and skips all three.
    const auto error = doc.find("error");
    if (error != doc.end() && error->is_object()) {
      const auto inner = error->find("message");
      if (inner != error->end() && inner->is_string()) message = inner->get<std::string>();
    }
    if (!message && error != doc.end() && error->is_string()) message = error->get<std::string>();
    if (!message) {
      const auto top = doc.find("message");
      if (top != doc.end() && top->is_string()) message = top->get<std::string>();
    }
  }
  // Must be worked out before the next line fills `message`. JSON without a known message is not a
  // page, so its raw text is shown, cut to 500 characters.
  const bool unreadable = !message && is_page_or_empty(text);
  if (!message) message = std::string(utf8_prefix(text, 500));

  // This one case gets its own kind of error, so it has to return before the general failures
  // below.
  if (status == 402 && doc.is_object()) {
    const auto error = doc.find("error");
    if (error != doc.end() && error->is_object()) {
      const auto type = error->find("type");
      if (type != error->end() && type->is_string() && type->get<std::string>() == "insufficient_credit")
        return Error::out_of_credit(*message);
    }
  }
  // The range test guards the cast to 16 bits: 66039 would otherwise wrap to 503 and read as busy.
  if (status != 402 && status >= 0 && status <= 0xFFFF)
    if (auto busy = format_busy_message(static_cast<std::uint16_t>(status), *message))
      return Error::failed(std::move(*busy));
  if (unreadable) return Error::failed(provider_status_text(status));
  return Error::failed(std::to_string(status) + " " + *message);
}

// 503 and 529 count as busy whatever the message says; 429 does so only with one of the two
// capacity phrases. Otherwise nothing is returned, and llm_check_response keeps the provider's own
// words.
std::optional<std::string> format_busy_message(std::uint16_t status, std::string_view message) {
  constexpr std::string_view kBusy =
      "The model is very busy right now and couldn't take your request. Please try again in ";
  if (status == 503 || status == 529) return std::string(kBusy) + "a few seconds.";
  if (status != 429) return std::nullopt;
  if (message.find("ttft_admission_refused") == std::string_view::npos &&
      message.find("at capacity") == std::string_view::npos)
    return std::nullopt;
  std::string_view tail = message;
  // The wait is read from the digits right after the last "after ": "at capacity, retry after 12
  // seconds" gives "about 12 seconds". Without that word the digits must open the message.
  if (const auto at = message.rfind("after "); at != std::string_view::npos) tail = message.substr(at + 6);
  std::size_t digits = 0;
  while (digits < tail.size() && tail[digits] >= '0' && tail[digits] <= '9') ++digits;
  std::string wait = "a few seconds";
  std::uint64_t n = 0;
  if (digits > 0) {
    const auto [ptr, ec] = std::from_chars(tail.data(), tail.data() + digits, n);
    // A number too large for 64 bits fails to convert, and the wait stays "a few seconds".
    if (ec == std::errc()) wait = n == 1 ? "about a second" : "about " + std::to_string(n) + " seconds";
  }
  return std::string(kBusy) + wait + ".";
}

std::optional<std::string> error_event_message(std::optional<std::string> found,
                                               const nlohmann::json& event) {
  // A message the caller has already found takes precedence over the one in the event.
  if (found) return found;
  if (!event.is_object()) return std::nullopt;
  const auto error = event.find("error");
  if (error == event.end() || !error->is_object()) return std::nullopt;
  const auto message = error->find("message");
  if (message == error->end() || !message->is_string()) return std::nullopt;
  return message->get<std::string>();
}

std::string format_clarify_error(const ClarifyError& error) {
  switch (error.kind) {
    case ClarifyError::Kind::Timeout:
      return "no answer in time";
    case ClarifyError::Kind::Failed:
      return "failed: " + error.detail;
    case ClarifyError::Kind::Busy:
      return "busy (rate limited or overloaded)";
    case ClarifyError::Kind::AccountRefused:
      return "the account is refused: " + error.detail;
    case ClarifyError::Kind::Rejected:
      return "the request was rejected: " + error.detail;
  }
  // Reached only when `kind` holds a value outside the enumerators above.
  return {};
}

}  // namespace doskel::core::llm
