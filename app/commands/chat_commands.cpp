#include "app/commands/chat_commands.hpp"

#include <string>

#include "app/agent/chat_history.hpp"
#include "app/dispatch/dispatcher.hpp"

namespace doskel::app {

void register_chat_commands(Dispatcher& dispatcher) {
  dispatcher.add("chat_load", [](CommandContext& ctx) -> CommandResult {
    auto turns = chat_history_load(ctx.state);
    if (!turns) return std::unexpected(turns.error());
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& turn : *turns) list.push_back({{"question", turn.question}, {"answer", turn.answer}});
    return list;
  });

  dispatcher.add("chat_clear", [](CommandContext& ctx) -> CommandResult {
    auto cleared = chat_history_update(ctx.state, [](std::vector<ChatTurn>& turns) { turns.clear(); });
    if (!cleared) return std::unexpected(cleared.error());
    return nullptr;
  });

  dispatcher.add("chat_delete", args(arg<std::string>("question"), arg<std::string>("answer")),
                 [](CommandContext& ctx, std::string question, std::string answer) -> CommandResult {
                   auto removed = chat_history_update(ctx.state, [&](std::vector<ChatTurn>& turns) {
                     // The newest matching entry goes; an older copy of the pair stays.
                     for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
                       if (it->question != question || it->answer != answer) continue;
                       turns.erase(std::next(it).base());
                       break;
                     }
                   });
                   if (!removed) return std::unexpected(removed.error());
                   return nullptr;
                 });
}

}  // namespace doskel::app
