// Unwraps a store answer in a test, failing the test with the error's text
// when there is none.
#pragma once

#include <stdexcept>
#include <string>

#include "base/error.hpp"

namespace doskel::store::testing {

template <class T>
T must(Result<T> result, const char* what = "store call") {
  if (!result) throw std::runtime_error(std::string(what) + " failed: " + result.error().message);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

}  // namespace doskel::store::testing
