// Reading a conversation back: which OpenUI program its render calls left
// in window 0, and the texts the person wrote.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/llm/conversation.hpp"

namespace doskel::core {

// 2 when the part is no tool result for `tool_use_id`; else 1 for an error
// result and 0 for a successful one.
int tool_result_status(std::string_view tool_use_id, const llm::ContentPart& part);

// Replays the successful render_ui, apps_open and render_openui calls.
std::optional<std::string> current_openui_program(std::span<const llm::ChatMessage> conversation);

// The message's text parts joined with "\n"; none when it has none.
std::optional<std::string> join_message_text_parts(std::span<const llm::ContentPart> parts);

// The joined texts of the user messages that have text parts, in order.
std::vector<std::string> collect_message_texts(std::span<const llm::ChatMessage> conversation);

}  // namespace doskel::core
