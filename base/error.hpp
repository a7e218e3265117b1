// Errors flow as values: a small kind that callers may test, and a text
// written for the person, carried in std::expected. Nothing in the system
// throws across a module boundary. Most errors are `Failed`: the kind only
// names the few cases a caller tells apart.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace doskel {

enum class ErrorKind : std::uint8_t {
  Failed,
  // A lookup of one row found none.
  NoRows,
  // The caller's stop token fired; nothing was reported and callers drop it.
  Cancelled,
  // The account's model credit is used up; the text is the provider's own.
  OutOfCredit,
  // A check said no (a guard, a rule, a limit).
  Refused,
  // Reading or writing a file, socket or device failed.
  Io,
  // Stored data is damaged or not what it claims to be.
  Corrupt,
};

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::Failed;

  Error() = default;
  // A plain text is a `Failed` error, so a refusal reads `return fail("…")`.
  Error(std::string text, ErrorKind k = ErrorKind::Failed) : message(std::move(text)), kind(k) {}
  Error(const char* text) : message(text) {}

  static Error failed(std::string text) { return {std::move(text), ErrorKind::Failed}; }
  static Error no_rows() { return {"no rows", ErrorKind::NoRows}; }
  static Error cancelled() { return {"Cancelled.", ErrorKind::Cancelled}; }
  static Error out_of_credit(std::string text) { return {std::move(text), ErrorKind::OutOfCredit}; }
  static Error refused(std::string text) { return {std::move(text), ErrorKind::Refused}; }
  static Error io(std::string text) { return {std::move(text), ErrorKind::Io}; }
  static Error corrupt(std::string text) { return {std::move(text), ErrorKind::Corrupt}; }

  bool is(ErrorKind k) const { return kind == k; }
  bool is_no_rows() const { return kind == ErrorKind::NoRows; }
  bool is_cancelled() const { return kind == ErrorKind::Cancelled; }
  bool is_out_of_credit() const { return kind == ErrorKind::OutOfCredit; }
  // For diagnostics: "OutOfCredit(<text>)" for that kind, else the text.
  std::string debug_text() const {
    return kind == ErrorKind::OutOfCredit ? "OutOfCredit(" + message + ")" : message;
  }
  bool operator==(const Error&) const = default;
  // Compares the person's text only.
  bool operator==(std::string_view text) const { return message == text; }
  bool operator==(const std::string& text) const { return message == text; }
  bool operator==(const char* text) const { return message == text; }
};

// For test failure messages and diagnostics: the text, and the kind unless
// it is `Failed`.
std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error::failed(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) { return std::unexpected<Error>(std::move(error)); }
inline std::unexpected<Error> fail(const char* message) { return fail(std::string(message)); }
inline std::unexpected<Error> fail_no_rows() { return std::unexpected<Error>(Error::no_rows()); }
// A failure saying what the system's error number means.
std::unexpected<Error> errno_fail(int error_number);

}  // namespace doskel
