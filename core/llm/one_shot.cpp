/*
 * Reduces a streamed model step to one string. llm_ask_once wraps its question in a single user
 * message and hands it to llm_complete_text, which runs the step and joins the text parts of the
 * reply.
 */
#include "core/llm/one_shot.hpp"

#include "base/error.hpp"
#include "core/llm/stream_chat.hpp"

namespace doskel::core::llm {

Result<std::string> llm_complete_text(const ModelEndpoint& endpoint, std::string_view system,
                                      std::span<const ChatMessage> conversation,
                                      const StreamConsumer& consumer, std::uint32_t max_tokens, bool quick,
                                      std::stop_token stop) {
  ChatRequest request;
  request.system = system;
  request.messages = conversation;
  request.max_tokens = max_tokens;
  request.quick = quick;
  auto reply = llm_stream_chat(endpoint, request, consumer, stop);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // Refusal is the one stop reason treated as failure. A reply cut off at max_tokens still returns
  // the text it has as a success.
  if (reply->stop_reason.kind == StopReason::Kind::Refusal)
    return fail(Error::refused("The model declined: " + reply->stop_reason.text));
  return join_content_texts(reply->content);
}

Result<std::string> llm_ask_once(const ModelEndpoint& endpoint, std::string_view system,
                                 std::string_view question, std::uint32_t max_tokens, bool quick,
                                 std::stop_token stop) {
  // The span below points at this local, which works because the call returns only after the step
  // has ended.
  const ChatMessage message{{ContentPart::text(std::string(question))}, Role::User};
  return llm_complete_text(
      endpoint, system, std::span<const ChatMessage>(&message, 1), [](const StreamEvent&) {}, max_tokens,
      quick, stop);
}

}  // namespace doskel::core::llm
