// Fitting a conversation into the model's context window. Sizes are
// estimates: bytes divided by 3, with no tokenizer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/llm/conversation.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::app {

// The endpoint's window raised to at least 8192, or the guess for its model.
std::uint64_t context_window_of(const core::llm::ModelEndpoint& endpoint);

// What the messages may take: the window less a twentieth, less the room
// kept for the answer, less the fixed part; halved on the retry after an
// overflow.
std::uint64_t context_budget(std::uint64_t window, std::uint64_t fixed, bool retried);

// The answer's room: what is left of the window, held between 4096 and 64000.
std::uint32_t max_output_tokens(std::uint64_t window, std::uint64_t estimate);

std::uint64_t estimate_part_tokens(const core::llm::ContentPart& part);
std::uint64_t estimate_message_tokens(const core::llm::ChatMessage& message);

struct FittedContext {
  std::vector<core::llm::ChatMessage> messages;
  std::uint64_t before = 0;  // the estimate of the conversation as it is
  std::uint64_t after = 0;   // the estimate of what is sent
};

// Works on a copy; the conversation itself stays whole.
FittedContext fit_context(std::span<const core::llm::ChatMessage> conversation, std::uint64_t budget);

// Whether a failed model call means the request did not fit.
bool is_context_overflow(std::string_view error, std::uint64_t estimate, std::uint64_t window);

inline constexpr std::string_view kContextTooLong =
    "This conversation is too long for the model to read at once. Start a new conversation, or remove large "
    "attachments or documents, and try again.";

}  // namespace doskel::app
