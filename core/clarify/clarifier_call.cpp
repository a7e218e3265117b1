/*
 * Runs one question set through the breaker check, the exchange and the parsing, and records how
 * it ended. Transport errors and unreadable answers share one give-up path, a parsed answer clears
 * the breaker, and a caller's stop leaves by itself without either.
 */
#include "core/clarify/clarifier_call.hpp"

#include "core/clarify/clarifier_post.hpp"
#include "core/trace/debug_sink.hpp"

namespace doskel::core {
namespace {

void give_up(const ClarifierCall& call, const ClarifyError& error) {
  const std::string text = format_clarify_error(error);
  call.event["path"] = "fallback";
  call.event["why"] = text;
  emit_debug_event("clarifier", call.event);
  // The event above goes out for every failure; the error report only when the breaker finds this
  // one worth it.
  if (call.handle.breaker_record(error))
    debug_failure("clarifier", "The prompt clarifier (" + call.handle.model() + ") " + text, "");
}

}  // namespace

std::optional<Answer> clarifier_call(const ClarifierCall& call) {
  if (call.handle.breaker_is_open()) {
    call.event["path"] = "fallback";
    call.event["why"] = "not asked: the breaker is open after failures";
    emit_debug_event("clarifier", call.event);
    return std::nullopt;
  }
  clarifier_log(call.handle.endpoint(), call.handle.model(), std::string(call.purpose), call.question_set);

  const auto started = std::chrono::steady_clock::now();
  auto body = clarifier_post(call.client, call.handle, call.question_set, call.timeout, call.stop);
  // Must come before the body is examined: a stopped exchange returns as a Failed error, which
  // would otherwise be marked against the service. An answer that arrived just before the stop is
  // dropped too.
  if (call.stop.stop_requested()) return std::nullopt;
  call.event["sent"] = call.question_set;
  call.event["ms"] =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
          .count();
  if (!body) {
    give_up(call, body.error());
    return std::nullopt;
  }
  call.event["answer"] = *body;
  auto answer = parse_clarifier_answer(*body);
  if (!answer) {
    give_up(call, ClarifyError{ClarifyError::Kind::Failed, "unreadable answer: " + answer.error().message});
    return std::nullopt;
  }
  // Success is recorded only here, after parsing, so a 200 with unusable JSON does not clear
  // earlier failures.
  call.handle.breaker_record(std::nullopt);
  call.event["path"] = "kesto";
  call.event["model"] = answer->model;
  if (call.describe) call.describe(*answer, call.event);
  emit_debug_event("clarifier", call.event);
  return std::move(*answer);
}

}  // namespace doskel::core
