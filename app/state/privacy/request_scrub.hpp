// A model step's request as it leaves this computer under privacy: the
// system prompt and every message of the conversation it carries (the
// person's words, earlier answers, the app's code and windows, reference
// apps, tool calls and their results) pass the one scrubber. The same value
// gets the same placeholder throughout, since the scrubber answers a value
// the store knows with its placeholder.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "core/llm/conversation.hpp"

namespace doskel::app {

using ScrubText = std::function<Result<std::string>(std::string_view text)>;

// The texts scrubbed in place; the first scrub error leaves the request
// unfit to send. Pictures and provider data kept to be sent back unchanged
// (signed reasoning) stay as they are.
Result<void> scrub_request_messages(std::vector<core::llm::ChatMessage>& messages, const ScrubText& scrub);

}  // namespace doskel::app
