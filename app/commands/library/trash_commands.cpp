#include "app/commands/library/trash_commands.hpp"

#include <optional>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/library/library_gate.hpp"
#include "app/library/reshow_app.hpp"
#include "app/state/app_state.hpp"
#include "app/state/library_store.hpp"
#include "base/try.hpp"
#include "store/store/records/record_json.hpp"

namespace doskel::app {

namespace {

using store::ojson;

constexpr const char* kNothingToRestore = "There is nothing left to restore.";

CommandResult delete_current_app(AppState& state, std::uint64_t task) {
  TRY(app, require_task_app(state, task));
  TRY(lib, library_store(state));
  TRY(outcome, Result<std::optional<store::DeleteOutcome>>(lib->delete_current(app)));
  if (!outcome) return fail("That app is no longer in the library.");
  // With a version left the task shows it; with none the front end clears
  // the screen itself and offers the undo.
  if (outcome->promoted)
    reshow_app_in_task(state, task, app,
                       "Deleted. Version " + std::to_string(*outcome->promoted) + " is now the current app.");
  return store::write_record(*outcome);
}

// No busy check: the undo may come while a turn runs, and showing the app
// then waits for the turn.
CommandResult undo_delete_app(AppState& state, std::uint64_t task, std::int64_t app,
                              std::optional<std::int64_t> version) {
  TRY(lib, library_store(state));
  TRY(title, Result<std::optional<std::string>>(lib->restore_deleted(app, version)));
  if (!title) return fail(kNothingToRestore);
  const std::string request = reshow_app_in_task(state, task, app, "Restored.");
  return opened_app_json({*title, request, ""});
}

}  // namespace

void register_trash_commands(Dispatcher& dispatcher) {
  dispatcher.add("delete_current_app", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   return delete_current_app(ctx.state, task);
                 });

  dispatcher.add("undo_delete_app",
                 args(arg<std::uint64_t>("task"), arg<std::int64_t>("appId"),
                      arg<std::optional<std::int64_t>>("versionId")),
                 [](CommandContext& ctx, std::uint64_t task, std::int64_t app,
                    std::optional<std::int64_t> version) -> CommandResult {
                   return undo_delete_app(ctx.state, task, app, version);
                 });

  dispatcher.add("deleted_apps", [](CommandContext& ctx) -> CommandResult {
    TRY(lib, library_store(ctx.state));
    TRY(items, lib->deleted_items());
    ojson out = ojson::array();
    for (const auto& item : items) out.push_back(store::write_record(item));
    return out;
  });

  dispatcher.add(
      "restore_deleted_app", args(arg<std::int64_t>("appId"), arg<std::optional<std::int64_t>>("versionId")),
      [](CommandContext& ctx, std::int64_t app, std::optional<std::int64_t> version) -> CommandResult {
        TRY(lib, library_store(ctx.state));
        TRY(title, lib->restore_deleted(app, version));
        if (!title) return fail(kNothingToRestore);
        return *title;
      });

  dispatcher.add(
      "purge_deleted_app", args(arg<std::int64_t>("appId"), arg<std::optional<std::int64_t>>("versionId")),
      [](CommandContext& ctx, std::int64_t app, std::optional<std::int64_t> version) -> CommandResult {
        TRY(lib, library_store(ctx.state));
        TRY(removed, lib->purge(app, version));
        return removed;
      });

  dispatcher.add("purge_all_deleted_apps", [](CommandContext& ctx) -> CommandResult {
    TRY(lib, library_store(ctx.state));
    TRY(removed, lib->purge_all());
    return removed;
  });

  // The window that keeps pages' storage clears the spaces of these apps.
  dispatcher.add("take_gone_apps", [](CommandContext& ctx) -> CommandResult {
    TRY(lib, library_store(ctx.state));
    TRY(ids, lib->take_gone_apps());
    return ids;
  });

  dispatcher.add("delete_app", args(arg<std::int64_t>("id")),
                 [](CommandContext& ctx, std::int64_t app) -> CommandResult {
                   TRY(lib, library_store(ctx.state));
                   TRY(removed, lib->delete_app(app));
                   return removed;
                 });
}

}  // namespace doskel::app
