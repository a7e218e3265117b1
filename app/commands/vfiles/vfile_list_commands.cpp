/*
 * Answers the explorer's two listing commands from the library. Both take optional arguments; the
 * flat list passes its limit on as given, while browsing first fills a complete page query.
 */
#include "app/commands/vfiles/vfile_list_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "app/state/library_store.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/files/vfiles/vfile_browse.hpp"
#include "base/try.hpp"

namespace doskel::app {

void register_vfile_list_commands(Dispatcher& dispatcher) {
  dispatcher.add(
      "vfiles_list", args(arg<std::string>("query"), arg<std::optional<std::uint64_t>>("limit")),
      [](CommandContext& ctx, std::string query, std::optional<std::uint64_t> limit) -> CommandResult {
        TRY(store, library_store(ctx.state));
        return CommandResult(list_vfiles(*store, query, limit));
      });

  dispatcher.add(
      "vfiles_browse",
      args(arg<std::optional<std::int64_t>>("folder"), arg<std::string>("query"),
           arg<std::optional<std::string>>("sort"), arg<std::optional<bool>>("desc"),
           arg<std::optional<std::uint64_t>>("limit"), arg<std::optional<std::uint64_t>>("offset")),
      [](CommandContext& ctx, std::optional<std::int64_t> folder, std::string query,
         std::optional<std::string> sort, std::optional<bool> desc, std::optional<std::uint64_t> limit,
         std::optional<std::uint64_t> offset) -> CommandResult {
        store::VFileQuery page;
        // Folder 0 and a missing folder both become an empty optional, while folder 7 stays 7. The
        // store therefore never gets 0 as a folder id from here.
        page.folder = folder && *folder != 0 ? folder : std::nullopt;
        page.q = std::move(query);
        // Missing options are settled here: no sort name, ascending order and offset 0. The limit
        // goes through page_limit even when it is missing.
        page.sort = sort.value_or("");
        page.desc = desc.value_or(false);
        page.limit = page_limit(limit);
        page.offset = offset.value_or(0);
        TRY(store, library_store(ctx.state));
        return CommandResult(browse_vfiles(*store, page));
      });
}

}  // namespace doskel::app
