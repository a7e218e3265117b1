// The side-panel chat's history: question and answer pairs, oldest first,
// kept in the library's meta value "chat".
#pragma once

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

}  // namespace doskel::app
