// The error of a library operation: a message for the person, or the plain
// fact that a lookup of one row found none. Callers test for NoRows to tell
// a missing row from a failure.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace doskel::store {

struct Error {
  enum class Kind { Msg, NoRows };
  Kind kind = Kind::Msg;
  std::string message;  // empty for NoRows

  static Error msg(std::string text) { return Error{Kind::Msg, std::move(text)}; }
  static Error no_rows() { return Error{Kind::NoRows, {}}; }

  bool is_no_rows() const { return kind == Kind::NoRows; }
  // "no rows" for NoRows, else the message.
  std::string text() const { return kind == Kind::NoRows ? std::string("no rows") : message; }
  bool operator==(const Error&) const = default;
};

template <class T>
using StoreResult = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error::failed(std::move(message)));
}
inline std::unexpected<Error> fail_no_rows() {
  return std::unexpected<Error>(Error::no_rows());
}

}  // namespace doskel::store
