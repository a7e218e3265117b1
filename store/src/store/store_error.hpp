// The error of a library operation: a message for the person, or the plain
// fact that a lookup of one row found none. Callers test for NoRows to tell
// a missing row from a failure.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace doskel::store {

struct StoreError {
  enum class Kind { Msg, NoRows };
  Kind kind = Kind::Msg;
  std::string message;  // empty for NoRows

  static StoreError msg(std::string text) { return StoreError{Kind::Msg, std::move(text)}; }
  static StoreError no_rows() { return StoreError{Kind::NoRows, {}}; }

  bool is_no_rows() const { return kind == Kind::NoRows; }
  // "no rows" for NoRows, else the message.
  std::string text() const { return kind == Kind::NoRows ? std::string("no rows") : message; }
  bool operator==(const StoreError&) const = default;
};

template <class T>
using StoreResult = std::expected<T, StoreError>;

inline std::unexpected<StoreError> store_fail(std::string message) {
  return std::unexpected<StoreError>(StoreError::msg(std::move(message)));
}
inline std::unexpected<StoreError> store_no_rows() {
  return std::unexpected<StoreError>(StoreError::no_rows());
}

}  // namespace doskel::store
