// The side-panel chat's history: question and answer pairs, oldest first,
// kept in the library's meta value "chat".
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace doskel::app {

struct AppState;

struct ChatTurn {
  std::string question;
  std::string answer;
  bool operator==(const ChatTurn&) const = default;
};

// The stored list; empty when nothing is stored or the stored value is not
// a list of question and answer objects. A failed read is an error.
Result<std::vector<ChatTurn>> chat_history_load(AppState& state);
Result<void> chat_history_save(AppState& state, const std::vector<ChatTurn>& turns);

// The history holds at most this many questions; older ones are dropped.
inline constexpr std::size_t kChatHistoryLimit = 100;

// Re-reads the stored list, lets `change` edit it and writes it back, all
// under one process-wide lock, so a question answered while another one or a
// delete runs loses nothing. Hold no other lock and make no model call in
// `change`.
Result<void> chat_history_update(AppState& state, const std::function<void(std::vector<ChatTurn>&)>& change);

// Adds the pair as the newest entry and keeps the newest kChatHistoryLimit.
Result<void> chat_history_append(AppState& state, ChatTurn turn);

}  // namespace doskel::app
