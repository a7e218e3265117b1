// A single question with a plain-text answer, built on one model step
// without tools. A refusal becomes an error in its own words. Blocking, like
// the step itself.
#pragma once

#include <cstdint>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "core/llm/conversation.hpp"
#include "core/llm/llm_error.hpp"
#include "core/llm/model_endpoint.hpp"

namespace doskel::core::llm {

Result<std::string> llm_complete_text(const ModelEndpoint& endpoint, std::string_view system,
                                      std::span<const ChatMessage> conversation,
                                      const StreamConsumer& consumer, std::uint32_t max_tokens, bool quick,
                                      std::stop_token stop = {});

Result<std::string> llm_ask_once(const ModelEndpoint& endpoint, std::string_view system,
                                 std::string_view question, std::uint32_t max_tokens, bool quick,
                                 std::stop_token stop = {});

// The system text with which an app's name is asked for.
inline constexpr std::string_view kSuggestAppNameSystem =
    "You name small apps. Reply with one short, descriptive name of two to four words, in the language of "
    "the "
    "request the app was built for. No quotes, no punctuation at the end, nothing else.";

}  // namespace doskel::core::llm
