// Writes each prompt-clarifier request to the privacy log when the
// clarifier's endpoint needs privacy protection.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/trace/debug_sink.hpp"

namespace doskel::app {

struct ClarifierLogTargets {
  // Whether requests to this endpoint are covered by privacy protection.
  std::function<bool(const std::string& endpoint)> endpoint_needs_privacy;
  // One privacy-log entry: task, kind, purpose, label, the text sent.
  std::function<void(std::uint64_t task, const std::string& kind, const std::string& purpose,
                     const std::string& label, const std::string& text)>
      privacy_log_write;
};

core::ClarifierLogHook make_clarifier_log_hook(ClarifierLogTargets targets);

}  // namespace doskel::app
