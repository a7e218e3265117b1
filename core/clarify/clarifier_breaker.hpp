// The failure memory of one clarifier login: after repeated failures, a busy
// or rejecting service, or a refused account, the clarifier is not asked for
// a while, so a failing service does not add its wait to every request.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/llm/llm_error.hpp"

namespace doskel::core {

// Why one exchange gave no answer: the model providers' error kinds of the
// clarifier, shared so the texts exist once.
using llm::ClarifyError;
using llm::format_clarify_error;

using MonotonicInstant = std::chrono::steady_clock::time_point;

struct ClarifierBreaker {
  std::optional<MonotonicInstant> open_until;
  std::uint32_t failures = 0;    // Timeout and Failed since the last success or the opening they caused
  std::uint32_t busy_count = 0;  // Busy since the last success
  bool refused = false;          // until a success
};

// Records one outcome (none is a success); answers whether this failure is
// worth an error report.
bool breaker_record(ClarifierBreaker& breaker, const std::optional<ClarifyError>& outcome,
                    MonotonicInstant now);

bool breaker_is_open(const ClarifierBreaker& breaker, MonotonicInstant now);

}  // namespace doskel::core
