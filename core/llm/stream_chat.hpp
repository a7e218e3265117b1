// One model step: sends a ChatRequest in the endpoint's wire format, passes
// what arrives to the consumer as it streams in, and answers the assembled
// reply or an error. Blocking: the caller runs it on a pool thread. The
// consumer is called on that thread, in arrival order. Requesting a stop on
// `stop` ends the step at once: no further event, no reply (the error is
// ErrorKind::Cancelled), nothing reported.
#pragma once

#include <stop_token>

#include "base/error.hpp"
#include "core/llm/conversation.hpp"
#include "core/llm/llm_error.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::core::llm {

enum class WireFormat { AnthropicMessages, Responses, ChatCompletions };

WireFormat choose_wire_format(const ModelEndpoint& endpoint);

Result<ModelReply> llm_stream_chat(const ModelEndpoint& endpoint, const ChatRequest& request,
                                   const StreamConsumer& consumer, std::stop_token stop = {});

}  // namespace doskel::core::llm
