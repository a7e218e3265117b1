/*
 * Holds one login's breaker and last answered request, each read and changed under its own mutex.
 * The free functions of the same name make the breaker's decisions; the methods here add the lock
 * and the time.
 */
#include "core/clarify/clarifier.hpp"

namespace doskel::core {

Clarifier::Clarifier(std::string endpoint, std::string key, std::string model, Clock clock)
    : endpoint_(std::move(endpoint)),
      key_(std::move(key)),
      model_(std::move(model)),
      clock_(std::move(clock)) {}

MonotonicInstant Clarifier::now() const { return clock_ ? clock_() : std::chrono::steady_clock::now(); }

ClarifierBreaker Clarifier::breaker() const {
  std::lock_guard lock(breaker_mutex_);
  return breaker_;
}

bool Clarifier::breaker_is_open() const {
  // The clock is read before the lock is taken, so a caller-supplied clock never runs while the
  // mutex is held.
  const MonotonicInstant at = now();
  std::lock_guard lock(breaker_mutex_);
  return core::breaker_is_open(breaker_, at);
}

bool Clarifier::breaker_record(const std::optional<ClarifyError>& outcome) {
  const MonotonicInstant at = now();
  std::lock_guard lock(breaker_mutex_);
  return core::breaker_record(breaker_, outcome, at);
}

std::optional<ClarifierView> Clarifier::remembered(std::string_view request,
                                                   std::string_view language) const {
  std::lock_guard lock(memo_mutex_);
  if (memo_ && memo_->request == request && memo_->language == language) return memo_;
  return std::nullopt;
}

void Clarifier::remember(ClarifierView view) {
  std::lock_guard lock(memo_mutex_);
  // There is one slot: after views for A and then B, a lookup of A misses.
  memo_ = std::move(view);
}

}  // namespace doskel::core
