// The one procedure around every question set sent to the prompt clarifier:
// the breaker first, the privacy observer, the exchange, the debug event
// "clarifier" (path "kesto" or "fallback") and the breaker's verdict with
// its error report. No answer means the caller takes its fallback at once.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clarify/clarifier.hpp"
#include "core/clarify/clarifier_answer.hpp"

namespace doskel::core {

namespace llm {
class HttpClient;
}

struct ClarifierCall {
  Clarifier& handle;
  llm::HttpClient& client;
  const nlohmann::json& question_set;
  std::string_view purpose;  // "coach", "route", "tools" ...
  std::chrono::milliseconds timeout;
  // The caller's event object, already holding its own keys; the call adds
  // what happened and emits it.
  nlohmann::json& event;
  // Adds to the event what the caller read from an answer, before it is
  // emitted.
  std::function<void(const Answer&, nlohmann::json& event)> describe = {};
  // The caller's own stop: the exchange is dropped, with no event and no
  // mark in the breaker, since the clarifier did nothing wrong.
  std::stop_token stop = {};
};

std::optional<Answer> clarifier_call(const ClarifierCall& call);

}  // namespace doskel::core
