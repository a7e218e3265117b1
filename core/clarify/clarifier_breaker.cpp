/*
 * Keeps the state that decides whether the clarifier may be asked. A success wipes all of it,
 * while a failure sets a pause, adds to a count or marks the account refused, and the open check
 * compares the result with the caller's clock.
 */
#include "core/clarify/clarifier_breaker.hpp"

namespace doskel::core {

using std::chrono::seconds;

bool breaker_record(ClarifierBreaker& breaker, const std::optional<ClarifyError>& outcome,
                    MonotonicInstant now) {
  if (!outcome) {
    breaker = ClarifierBreaker{};
    return false;
  }
  switch (outcome->kind) {
    case ClarifyError::Kind::Timeout:
    case ClarifyError::Kind::Failed:
      // A success between failures restarts this count, but a Busy does not.
      if (++breaker.failures >= 3) {
        breaker.failures = 0;
        breaker.open_until = now + seconds(300);
      }
      return false;
    case ClarifyError::Kind::Busy: {
      const std::uint32_t before = breaker.busy_count;
      // Pauses grow with each Busy since the last success: 60 s, 300 s, then 900 s.
      breaker.open_until = now + seconds(before == 0 ? 60 : before == 1 ? 300 : 900);
      breaker.busy_count = before + 1;
      // Only the fourth Busy is reported, so a long busy spell gives one report.
      return breaker.busy_count == 4;
    }
    case ClarifyError::Kind::AccountRefused: {
      const bool first = !breaker.refused;
      breaker.refused = true;
      return first;
    }
    case ClarifyError::Kind::Rejected:
      breaker.open_until = now + seconds(900);
      return true;
  }
  return false;
}

bool breaker_is_open(const ClarifierBreaker& breaker, MonotonicInstant now) {
  if (breaker.refused) return true;
  return breaker.open_until && now < *breaker.open_until;
}

}  // namespace doskel::core
