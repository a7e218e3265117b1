// The Anthropic Messages dialect. Unlike the other two it owns its whole
// exchange (key check, headers, recording, read loop). Thinking blocks and
// other provider blocks of a reply are kept verbatim so the next request can
// send them back; `strip_thinking` leaves them out for one retry.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/llm/conversation.hpp"
#include "core/llm/llm_error.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::core::llm {

struct StreamBlock {
  struct Empty {};
  struct Text {
    std::string text;
  };
  struct Thinking {
    std::string thinking;
    std::string signature;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    std::string input;
  };
  struct Opaque {
    nlohmann::json value;
  };
  std::variant<Empty, Text, Thinking, ToolUse, Opaque> value;
};

struct AnthropicStreamState {
  std::vector<StreamBlock> blocks;
  std::optional<std::string> stop_text;
  std::string refusal_text;
  TokenUsage usage;
  bool saw_message_stop = false;
};

// A block index far beyond the blocks seen is ignored rather than growing
// the state without bound.
inline constexpr std::size_t kMaxStreamBlocks = 4096;

Result<ModelReply> llm_stream_anthropic(const ModelEndpoint& endpoint, const ChatRequest& request,
                                        const StreamConsumer& consumer, bool strip_thinking,
                                        std::stop_token stop = {});

nlohmann::json anthropic_request_body(const ModelEndpoint& endpoint, const ChatRequest& request,
                                      bool strip_thinking);
std::optional<nlohmann::json> anthropic_message_json(const ChatMessage& message);
std::optional<nlohmann::json> anthropic_content_block(const ContentPart& part);
std::string anthropic_effort(std::string_view effort, bool quick, std::string_view model);
std::string anthropic_messages_url(std::string_view base_url);
// The request's headers in the order they are sent; the request is left in
// a failed state when the key or the session id cannot be sent.
void anthropic_request_headers(HttpRequest& request, const ModelEndpoint& endpoint);
std::optional<Error> handle_anthropic_event(AnthropicStreamState& state, const nlohmann::json& event,
                                            const StreamConsumer& consumer);
void parse_anthropic_usage(const nlohmann::json& value, TokenUsage& usage);
ModelReply finish_anthropic_reply(AnthropicStreamState& state);

}  // namespace doskel::core::llm
