#include "app/commands/debug_commands.hpp"

#include "app/dispatch/dispatcher.hpp"
#include "app/platform/debug/debug_recorder.hpp"

namespace doskel::app {

void register_debug_commands(Dispatcher& dispatcher, DebugRecorder* fixed) {
  auto recorder = [fixed] { return fixed ? fixed : debug_recorder(); };

  // Only the window labelled "debug" gets here (the table's guard).
  dispatcher.add("debug_backlog", [recorder](CommandContext&) -> CommandResult {
    auto* r = recorder();
    return nlohmann::ordered_json(r ? r->backlog() : nlohmann::json::array());
  });
  dispatcher.add("debug_clear", [recorder](CommandContext&) -> CommandResult {
    if (auto* r = recorder()) r->clear();
    return nullptr;
  });
  dispatcher.add("debug_peek", args(arg<bool>("on")), [recorder](CommandContext&, bool on) -> CommandResult {
    auto* r = recorder();
    return nlohmann::ordered_json(r ? r->peek(on) : nlohmann::json::array());
  });
}

}  // namespace doskel::app
