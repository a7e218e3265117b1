// A question of the "Ask a question" panel: sent with the app on screen and
// the earlier questions and answers of the library's chat, answered in text
// and kept in the chat history. Blocking; runs on the worker pool and holds
// no lock across the model call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/chat_history.hpp"
#include "app/state/privacy/model_privacy.hpp"
#include "base/error.hpp"
#include "core/llm/conversation.hpp"
#include "core/screen/screen_record.hpp"

namespace doskel::app {

struct AppState;

struct ChatQuestion {
  std::uint64_t task = 0;
  std::optional<core::screen::Screen> screen;
  std::string question;
  std::optional<std::string> language;
};

inline constexpr std::string_view kChatTurnedOff = "Ask a question is turned off on this server.";
inline constexpr std::string_view kNoAppOnScreen = "No app is on screen.\n\n";
// The page's HTML is cut to this many bytes before it is sent.
inline constexpr std::size_t kChatPageLimit = 60000;

// What the question is sent with: the app on screen, or kNoAppOnScreen.
std::string chat_screen_context(AppState& state, std::uint64_t task,
                                const std::optional<core::screen::Screen>& screen);

// The earlier exchanges as user and assistant messages, oldest first,
// leaving out the oldest ones until the estimate (bytes / 3) of everything
// sent and the answer's limit fit `window` tokens; 0 means unknown, then
// all are sent.
std::vector<core::llm::ChatMessage> chat_messages_within(const std::vector<ChatTurn>& history,
                                                         std::uint64_t fixed_bytes, std::uint64_t window,
                                                         std::uint32_t output_limit);

// The answer with real values, once it is stored; or the error text.
Result<std::string> run_chat_ask(AppState& state, const ModelPrivacy& privacy, const ChatQuestion& ask);

}  // namespace doskel::app
