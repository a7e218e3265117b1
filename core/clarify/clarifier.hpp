// The handle of one prompt-clarifier login: where to ask, with which key and
// model, and the two memories every caller of this login shares: the
// breaker (Part of why the clarifier is sometimes not asked) and the last
// answered request. Each sits behind its own mutex, held only to read or
// update it and never across an exchange, so calls may overlap freely.
//
// Handles are shared (std::shared_ptr): an in-flight call keeps its handle
// alive when the application replaces it for a new login.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clarify/clarifier_breaker.hpp"
#include "core/clarify/clarifier_view.hpp"

namespace doskel::core {

class Clarifier {
 public:
  // The monotonic clock the breaker reads; tests pass one they move by hand.
  using Clock = std::function<MonotonicInstant()>;

  Clarifier(std::string endpoint, std::string key, std::string model, Clock clock = {});
  Clarifier(const Clarifier&) = delete;
  Clarifier& operator=(const Clarifier&) = delete;

  const std::string& endpoint() const { return endpoint_; }
  const std::string& key() const { return key_; }
  const std::string& model() const { return model_; }
  MonotonicInstant now() const;

  // A copy, for the debug window and tests.
  ClarifierBreaker breaker() const;
  bool breaker_is_open() const;
  // None records a success; answers whether the failure is worth a report.
  bool breaker_record(const std::optional<ClarifyError>& outcome);

  // The remembered view when it was asked for exactly this text and language.
  std::optional<ClarifierView> remembered(std::string_view request, std::string_view language) const;
  void remember(ClarifierView view);

 private:
  std::string endpoint_;
  std::string key_;
  std::string model_;
  Clock clock_;
  mutable std::mutex breaker_mutex_;
  ClarifierBreaker breaker_;
  mutable std::mutex memo_mutex_;
  std::optional<ClarifierView> memo_;
};

}  // namespace doskel::core
