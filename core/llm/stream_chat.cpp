/*
 * Runs one model step: the endpoint decides the wire format, the request goes out as a JSON post,
 * and the answer comes back as one assembled reply or an error. llm_stream_chat puts a stop check
 * around the consumer, hands over to the function for the format, and records how the step ended.
 * The two formats handled here work alike: the body is built, the request is recorded, and
 * run_stream_exchange feeds parsed events into a state that lives for this one call. Only after
 * the exchange has returned is that state read to build the reply.
 */
#include "core/llm/stream_chat.hpp"

#include "base/error.hpp"
#include "base/text/ascii.hpp"
#include "core/llm/anthropic_messages.hpp"
#include "core/llm/chat_completions.hpp"
#include "core/llm/responses.hpp"
#include "core/llm/stream_exchange.hpp"
#include "core/trace/debug_sink.hpp"

namespace doskel::core::llm {
namespace {

using nlohmann::json;

HttpRequest json_post(const ModelEndpoint& endpoint, std::string url, const json& body) {
  HttpRequest http;
  http.url = std::move(url);
  http.body = json_compact(body);
  http.add_header("Content-Type", "application/json");
  apply_llm_auth_headers(http, endpoint, true);
  return http;
}

Result<ModelReply> stream_chat_completions(const ModelEndpoint& endpoint, const ChatRequest& request,
                                           const StreamConsumer& consumer, std::stop_token stop) {
  // Fails before anything is recorded or sent; with an empty base the URL would be just
  // "/chat/completions".
  if (endpoint.base_url.empty()) return fail("No base URL configured. Type /model-login to set one.");
  const json body = chat_request_body(endpoint, request);
  const std::string url = endpoint.base_url + "/chat/completions";
  // The id links the debug records: run_stream_exchange files each event it reads under it.
  const std::uint64_t request_id = debug_request("openai", url, endpoint.model, body);
  const HttpRequest http = json_post(endpoint, url, body);

  ChatStreamState state;
  state.is_openrouter = endpoint.provider.kind() == Provider::Kind::OpenRouter;
  StreamExchange exchange;
  exchange.allow_document = true;
  exchange.stop_at_done = true;
  // The callback holds `state` and `consumer` by reference, which works because the exchange
  // blocks and both outlive it. An error returned from here ends the exchange and comes back as
  // its failure.
  exchange.on_event = [&](const SseEvent&, const json& value) {
    return handle_chat_event(value, state, consumer);
  };
  auto outcome = run_stream_exchange(endpoint_client(endpoint), http, request_id, stop, exchange);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // A whole JSON document goes through the same state as a stream, so one finishing call serves
  // both. A stream must have shown "[DONE]" or a finish reason: a server that closes after the
  // finish reason without sending "[DONE]" still passes, while one that sent neither counts as cut
  // off.
  if (outcome->document) {
    if (auto error = handle_chat_answer(*outcome->document, state, consumer))
      return std::unexpected(std::move(*error));
  } else if (!outcome->saw_done && !state.finish_reason) {
    return fail(kStreamCutText);
  }
  return finish_chat_reply(state);
}

Result<ModelReply> stream_responses(const ModelEndpoint& endpoint, const ChatRequest& request,
                                    const StreamConsumer& consumer, std::stop_token stop) {
  const json body = responses_request_body(endpoint, request);
  const std::string url = endpoint.base_url + "/responses";
  const std::uint64_t request_id = debug_request("responses", url, endpoint.model, body);
  const HttpRequest http = json_post(endpoint, url, body);

  ResponsesStreamState state;
  StreamExchange exchange;
  exchange.allow_document = true;
  exchange.stop_at_done = true;
  exchange.on_event = [&](const SseEvent& event, const json& value) {
    // Unlike the chat format, the handler here is also given the event's name from the "event:"
    // line.
    return handle_responses_event(value, event.event, state, consumer);
  };
  auto outcome = run_stream_exchange(endpoint_client(endpoint), http, request_id, stop, exchange);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  // A document becomes the reply directly, without `state`, so the completeness check below
  // concerns streams only.
  if (outcome->document) return handle_responses_answer(*outcome->document);
  if (!outcome->saw_done && !state.final_response) return fail(kStreamCutText);
  return finish_responses_reply(state);
}

// Both words must appear, in lower case, somewhere in the message: "invalid signature in thinking
// block" matches, "Invalid Signature" does not. A cancelled step is ruled out first, so a stop
// never leads to a second request.
bool should_retry_without_thinking(const Error& error) {
  return !error.is_cancelled() && error.message.find("signature") != std::string::npos &&
         error.message.find("thinking") != std::string::npos;
}

}  // namespace

WireFormat choose_wire_format(const ModelEndpoint& endpoint) {
  switch (endpoint.provider.kind()) {
    case Provider::Kind::Anthropic:
      return WireFormat::AnthropicMessages;
    case Provider::Kind::OpenCodeGo: {
      // Lower case first, so "Qwen-Max" matches "qwen". Only the start of the name counts:
      // "my-gpt" falls through to ChatCompletions. `model` is a view into `id`, which therefore
      // has to stay a named local.
      std::string id = ascii_lower(endpoint.model);
      const std::string_view model = id;
      if (model.starts_with("minimax") || model.starts_with("qwen") || model.starts_with("claude"))
        return WireFormat::AnthropicMessages;
      if (model.starts_with("grok") || model.starts_with("gpt") || model.starts_with("muse"))
        return WireFormat::Responses;
      return WireFormat::ChatCompletions;
    }
    default:
      return WireFormat::ChatCompletions;
  }
}

Result<ModelReply> llm_stream_chat(const ModelEndpoint& endpoint, const ChatRequest& request,
                                   const StreamConsumer& consumer, std::stop_token stop) {
  // Once a stop is requested the consumer hears nothing more, even from the
  // rest of a chunk already in hand.
  const StreamConsumer guarded = [&](const StreamEvent& event) {
    if (!stop.stop_requested()) consumer(event);
  };

  Result<ModelReply> result;
  switch (choose_wire_format(endpoint)) {
    case WireFormat::AnthropicMessages:
      result = llm_stream_anthropic(endpoint, request, guarded, false, stop);
      // At most one more try: whatever the second call answers replaces the first error and is
      // final.
      if (!result && should_retry_without_thinking(result.error()))
        result = llm_stream_anthropic(endpoint, request, guarded, true, stop);
      break;
    case WireFormat::Responses:
      result = stream_responses(endpoint, request, guarded, stop);
      break;
    case WireFormat::ChatCompletions:
      result = stream_chat_completions(endpoint, request, guarded, stop);
      break;
  }

  // Checked before the result is looked at, so a stop that arrives after a complete reply still
  // turns it into a cancellation, and neither a response nor an error is recorded.
  if (stop.stop_requested()) return std::unexpected(Error::cancelled());
  if (result) {
    emit_debug_event("response", json{{"stop", fmt_stop_reason_debug(result->stop_reason)}});
  } else {
    const auto& error = result.error();
    emit_debug_event("error", json{{"message", error.message}});
    // Running out of credit is still recorded as an "error" event above, but is not passed on as a
    // failure.
    if (!error.is_out_of_credit())
      debug_failure("llm", error.message, provider_debug_name(endpoint.provider) + " " + endpoint.model);
  }
  return result;
}

}  // namespace doskel::core::llm
