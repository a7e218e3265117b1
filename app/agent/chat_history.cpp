#include "app/agent/chat_history.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "app/state/app_state.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

constexpr const char* kChatKey = "chat";

// Every change of the stored list, from any task, goes through this lock.
std::mutex history_lock;

Result<store::Store*> library(AppState& state) {
  if (!state.store) return fail("The library is not open.");
  return state.store.get();
}

}  // namespace

Result<std::vector<ChatTurn>> chat_history_load(AppState& state) {
  TRY(store, library(state));
  TRY(stored, store->meta_get(kChatKey));
  std::vector<ChatTurn> turns;
  if (!stored) return turns;
  const auto value = nlohmann::json::parse(*stored, nullptr, false);
  if (!value.is_array()) return turns;
  for (const auto& entry : value) {
    if (!entry.is_object() || !entry.contains("question") || !entry.contains("answer") ||
        !entry["question"].is_string() || !entry["answer"].is_string())
      return std::vector<ChatTurn>{};
    turns.push_back({entry["question"].get<std::string>(), entry["answer"].get<std::string>()});
  }
  return turns;
}

Result<void> chat_history_save(AppState& state, const std::vector<ChatTurn>& turns) {
  TRY(store, library(state));
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& turn : turns) list.push_back({{"question", turn.question}, {"answer", turn.answer}});
  store->meta_set(kChatKey, list.dump());
  return {};
}

Result<void> chat_history_update(AppState& state, const std::function<void(std::vector<ChatTurn>&)>& change) {
  std::lock_guard guard(history_lock);
  TRY(turns, chat_history_load(state));
  change(turns);
  return chat_history_save(state, turns);
}

Result<void> chat_history_append(AppState& state, ChatTurn turn) {
  return chat_history_update(state, [&](std::vector<ChatTurn>& turns) {
    turns.push_back(std::move(turn));
    if (turns.size() > kChatHistoryLimit)
      turns.erase(turns.begin(), turns.end() - static_cast<std::ptrdiff_t>(kChatHistoryLimit));
  });
}

}  // namespace doskel::app
