// The HTTP exchange every streamed model step shares: send, check the
// status, then read either one JSON document or a stream of server-sent
// events, recording every event for the debug window. A successful answer
// that carries no event and is not labelled an event stream fails as such.
// Runs on the calling thread; the stop token ends it at once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "core/llm/http_client.hpp"
#include "core/llm/llm_error.hpp"
#include "core/llm/sse.hpp"
#include "base/error.hpp"

namespace doskel::core::llm {

struct StreamExchange {
  // Read an answer whose content type starts with "application/json" as one
  // document instead of a stream.
  bool allow_document = false;
  // Stop reading at a data text of "[DONE]".
  bool stop_at_done = false;
  // One parsed event; an error ends the exchange and drops the rest.
  std::function<std::optional<Error>(const SseEvent&, const nlohmann::json&)> on_event;
};

struct ExchangeOutcome {
  std::optional<nlohmann::json> document;  // the answer, when it came as one
  bool saw_done = false;
};

Result<ExchangeOutcome> run_stream_exchange(HttpClient& client, const HttpRequest& request,
                                            std::uint64_t request_id, std::stop_token stop,
                                            const StreamExchange& exchange);

// The text of a step whose stream ended before the format's end mark: the
// connection closed mid-reply, so what arrived is not a whole answer.
inline constexpr const char* kStreamCutText = "The connection closed before the reply was complete.";

}  // namespace doskel::core::llm
