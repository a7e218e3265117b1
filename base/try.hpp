// Early return for std::expected results, so a chain of fallible steps reads
// as straight-line code: TRY(rows, fetch(...)); then use `rows`.
// The error is passed on unchanged; the enclosing function's error type must
// be constructible from it.
#pragma once

#include <expected>
#include <utility>

#define TRY(var, expr)                                                                \
  auto var##_try_result = (expr);                                                     \
  if (!var##_try_result) return std::unexpected(std::move(var##_try_result.error())); \
  auto var = std::move(*var##_try_result)

#define TRY_VOID(expr)                                                        \
  do {                                                                        \
    auto try_result_ = (expr);                                                \
    if (!try_result_) return std::unexpected(std::move(try_result_.error())); \
  } while (0)
