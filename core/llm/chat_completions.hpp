// The chat-completions dialect most providers speak (OpenAI, Mistral,
// OpenRouter, local and custom servers, some OpenCode Go models): the
// request body, the handling of each streamed chunk (or of an answer sent as
// one JSON document) and the assembly of the reply. Reasoning written inline
// between "<think>" and "</think>" is kept out of the visible text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/llm/conversation.hpp"
#include "core/llm/llm_error.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::core::llm {

struct ThinkFilter {
  std::string visible;  // answer text delivered so far
  std::string pending;  // a possible start of a tag, at most 7 bytes between pieces
  bool inside = false;
};

struct ToolCallSlot {
  std::string id;
  std::string name;
  std::string arguments;
};

struct ChatStreamState {
  ThinkFilter filter;
  std::vector<ToolCallSlot> slots;
  std::vector<nlohmann::json> reasoning_details;
  std::optional<std::string> finish_reason;
  TokenUsage usage;
  bool is_openrouter = false;
};

// Streamed tool calls name their slot by index; beyond this many slots an
// element is ignored rather than letting a stray index exhaust memory.
inline constexpr std::size_t kMaxToolCallSlots = 1024;

nlohmann::json chat_request_body(const ModelEndpoint& endpoint, const ChatRequest& request);
std::optional<Error> handle_chat_event(const nlohmann::json& value, ChatStreamState& state,
                                       const StreamConsumer& consumer);
std::optional<Error> handle_chat_answer(const nlohmann::json& document, ChatStreamState& state,
                                        const StreamConsumer& consumer);
void parse_chat_stream_delta(const nlohmann::json& delta, ThinkFilter& filter,
                             std::vector<ToolCallSlot>& slots, const StreamConsumer& consumer);
void strip_think_spans(ThinkFilter& filter, std::string_view piece, const StreamConsumer& consumer);
void parse_reasoning_details(std::vector<nlohmann::json>& kept, const nlohmann::json& delta);
TokenUsage parse_token_usage(const nlohmann::json& value);
ModelReply finish_chat_reply(ChatStreamState& state);

}  // namespace doskel::core::llm
