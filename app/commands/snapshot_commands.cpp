#include "app/commands/snapshot_commands.hpp"

#include <optional>
#include <string>
#include <utility>

#include "app/dispatch/dispatcher.hpp"
#include "app/files/export/screen_snapshot.hpp"

namespace doskel::app {

void register_snapshot_commands(Dispatcher& dispatcher) {
  dispatcher.add(
      "snapshot_taken",
      args(arg<std::uint64_t>("id"), arg<std::optional<std::string>>("html"),
           arg<std::optional<std::string>>("title"), arg<std::optional<double>>("width"),
           arg<std::optional<double>>("height")),
      [](CommandContext&, std::uint64_t id, std::optional<std::string> html, std::optional<std::string> title,
         std::optional<double> width, std::optional<double> height) -> CommandResult {
        std::optional<ScreenSnapshot> snapshot;
        if (html)
          snapshot =
              ScreenSnapshot{std::move(*html), title.value_or(""), width.value_or(0), height.value_or(0)};
        complete_snapshot(id, std::move(snapshot));
        return nullptr;
      });
}

}  // namespace doskel::app
