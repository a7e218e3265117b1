// Errors flow as values: a text written for the person, carried in
// std::expected. Nothing in the system throws across a module boundary.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace doskel {

struct Error {
  std::string message;
  bool operator==(const Error&) const = default;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error{std::move(message)});
}

}  // namespace doskel
