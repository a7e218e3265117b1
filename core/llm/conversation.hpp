// The vocabulary every model call shares, whatever the provider and its wire
// format: messages and their parts, the request of one model step, the
// events reported while a reply streams in, and the finished reply.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/tools/offered_tool.hpp"

namespace doskel::core::llm {

enum class Role : std::uint8_t { User = 0, Assistant = 1 };

std::string_view role_wire_text(Role role);

struct ContentPart {
  struct Text {
    std::string text;
    bool operator==(const Text&) const = default;
  };
  // `data` is standard Base64 without line breaks or a "data:" prefix.
  struct Image {
    std::string media_type;
    std::string data;
    bool operator==(const Image&) const = default;
  };
  struct ToolUse {
    std::string id;
    std::string name;
    nlohmann::json input;
    bool operator==(const ToolUse&) const = default;
  };
  struct ToolResult {
    std::string tool_use_id;
    std::string content;
    bool is_error = false;
    bool operator==(const ToolResult&) const = default;
  };
  // Provider data kept only to be sent back unchanged: OpenRouter's
  // "reasoning_details" array (is_reasoning_details) or an Anthropic block.
  struct Opaque {
    nlohmann::json value;
    bool is_reasoning_details = false;
    bool operator==(const Opaque&) const = default;
  };

  std::variant<Text, Image, ToolUse, ToolResult, Opaque> value;

  static ContentPart text(std::string t) { return {Text{std::move(t)}}; }
  static ContentPart image(std::string media_type, std::string data) {
    return {Image{std::move(media_type), std::move(data)}};
  }
  static ContentPart tool_use(std::string id, std::string name, nlohmann::json input) {
    return {ToolUse{std::move(id), std::move(name), std::move(input)}};
  }
  static ContentPart tool_result(std::string id, std::string content, bool is_error = false) {
    return {ToolResult{std::move(id), std::move(content), is_error}};
  }
  static ContentPart opaque(nlohmann::json value, bool is_reasoning_details) {
    return {Opaque{std::move(value), is_reasoning_details}};
  }

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  bool operator==(const ContentPart&) const = default;
};

struct ChatMessage {
  std::vector<ContentPart> content;
  Role role = Role::User;
  bool operator==(const ChatMessage&) const = default;
};

// The input of one model step. It borrows everything; the caller keeps
// ownership for the duration of the step.
struct ChatRequest {
  std::string_view system;
  std::span<const ChatMessage> messages;
  std::span<const ToolSpec> tools;
  std::uint32_t max_tokens = 0;
  bool quick = false;
};

// What a step reports while the reply streams in. The texts are borrowed
// from the step's buffers and valid only during the call that delivers them.
struct StreamEvent {
  enum class Kind : std::uint8_t { Text = 0, Thinking = 1, ToolStarted = 2, ToolInput = 3 };
  Kind kind = Kind::Text;
  std::string_view text;   // Text: the new piece only
  std::string_view name;   // ToolStarted, ToolInput
  std::string_view input;  // ToolInput: the whole input received so far
};

using StreamConsumer = std::function<void(const StreamEvent&)>;

inline void deliver(const StreamConsumer& consumer, StreamEvent::Kind kind, std::string_view text = {},
                    std::string_view name = {}, std::string_view input = {}) {
  consumer(StreamEvent{kind, text, name, input});
}

struct StopReason {
  enum class Kind : std::uint8_t { EndTurn, ToolUse, MaxTokens, Refusal, Other };
  Kind kind = Kind::EndTurn;
  std::string text;  // Refusal and Other only

  static StopReason end_turn() { return {Kind::EndTurn, {}}; }
  static StopReason tool_use() { return {Kind::ToolUse, {}}; }
  static StopReason max_tokens() { return {Kind::MaxTokens, {}}; }
  static StopReason refusal(std::string t) { return {Kind::Refusal, std::move(t)}; }
  static StopReason other(std::string t) { return {Kind::Other, std::move(t)}; }
  bool operator==(const StopReason&) const = default;
};

struct TokenUsage {
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t cache_read_tokens = 0;
  std::uint64_t cache_write_tokens = 0;
  bool operator==(const TokenUsage&) const = default;
};

struct ModelReply {
  std::vector<ContentPart> content;
  StopReason stop_reason;
  TokenUsage usage;
};

struct ToolUseRecord {
  std::string id;
  std::string name;
  nlohmann::json input;
};

// The Text parts joined with "\n\n"; other parts are skipped.
std::string join_content_texts(std::span<const ContentPart> parts);
std::vector<ToolUseRecord> collect_content_tool_uses(std::span<const ContentPart> parts);

// The argument text of a streamed tool call made into a ToolUse input: an
// empty object for blank text, the parsed value when it is JSON, else
// {"__invalid_json": its first 200 characters}.
nlohmann::json parse_tool_arguments(std::string_view text);

// A rough token count of what stays the same from step to step.
std::uint64_t estimate_fixed_tokens(std::uint64_t system_bytes, std::span<const ToolSpec> tools);

std::string fmt_stop_reason_debug(const StopReason& reason);

// Adapts a consumer of answer text into a StreamEvent consumer.
StreamConsumer forward_text_events(std::function<void(std::string_view)> on_text);

// Compact JSON text; invalid UTF-8 inside strings is replaced, never thrown.
std::string json_compact(const nlohmann::json& value);

}  // namespace doskel::core::llm
