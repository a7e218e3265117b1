/*
 * Answers the commands that read and change the settings, and a few that manage allowed hosts, the
 * library and stored files. A change to the settings goes through change_settings, which saves a
 * modified copy before the one in memory is replaced. The answer is then a freshly built view, of
 * the status or of the settings, so the front end sees the state after the change. Input is
 * checked or brought into range before anything is saved, and an error ends the command without a
 * view.
 */
#include "app/commands/settings_commands.hpp"

#include "base/try.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/dispatch/status_reply.hpp"
#include "app/state/status_view.hpp"
#include "app/files/vfiles/stored_files.hpp"
#include "app/platform/report/error_reporter.hpp"
#include "app/platform/settings/config.hpp"
#include "app/state/app_state.hpp"
#include "base/error.hpp"

namespace doskel::app {
namespace {

using View = Result<StatusView>;

// Wrapped in a View because respond_status_view expects a result that could also hold an error.
CommandResult status_answer(const AppState& state) {
  return respond_status_view(View(build_status_view(state)));
}

CommandResult respond_settings_view(const Result<SettingsView>& view) {
  if (!view) return std::unexpected(view.error());
  // The ordered JSON type keeps the fields in the order in which the view's conversion writes
  // them.
  return nlohmann::ordered_json(*view);
}

CommandResult settings_answer(const AppState& state) {
  return respond_settings_view(build_settings_view(state));
}

// Changes the settings and saves them under the settings lock. A save that
// fails leaves the settings in memory as they were, so memory and file
// agree; the answer is the save's error text.
template <typename Change>
Result<void> change_settings(AppState& state, Change change) {
  // The change runs while the settings are locked, so it has to work on the Config it is given and
  // must not reach for state.config again.
  return state.config.with([&](Config& config) -> Result<void> {
    // Worked on as a copy, because the change is made before it is known whether the file can be
    // written.
    Config changed = config;
    change(changed);
    TRY_VOID(save_config(changed));
    // Reached only after a successful save; moving this above the save would leave an unsaved
    // setting in memory when writing fails.
    config = std::move(changed);
    return {};
  });
}

// A switch of the settings answered with the status view.
void add_switch(Dispatcher& dispatcher, std::string_view name, bool Config::*field) {
  // The pointer to member tells one handler which flag to set, so a plain switch needs no handler
  // of its own. It is captured by value because the handler runs long after this function has
  // returned.
  dispatcher.add(
      name, args(arg<bool>("enabled")), [field](CommandContext& ctx, bool enabled) -> CommandResult {
        if (auto saved = change_settings(ctx.state, [&](Config& c) { c.*field = enabled; }); !saved)
          return std::unexpected(saved.error());
        return status_answer(ctx.state);
      });
}

// Insertion order is kept, so "files" comes before "folders" in the answer.
nlohmann::ordered_json counts_json(const StoredFileCounts& counts) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["files"] = counts.files;
  out["folders"] = counts.folders;
  return out;
}

// The stored-file counts as the answer; without a library, the person's text.
template <typename Work>
CommandResult counts_answer(CommandContext& ctx, Work work) {
  // Checked before the work is called, since the work receives the store by reference and could
  // not test for its absence.
  if (!ctx.state.store) return std::unexpected(std::string("The library is not open."));
  auto counts = work(*ctx.state.store);
  // The store's error is an object, and the command answers with its text alone.
  if (!counts) return std::unexpected(counts.error().message);
  return counts_json(*counts);
}

}  // namespace

void register_settings_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_status", [](CommandContext& ctx) { return status_answer(ctx.state); });
  dispatcher.add("get_settings", [](CommandContext& ctx) { return settings_answer(ctx.state); });

  // These flags need nothing beyond being saved. A switch with a further effect, such as
  // set_error_reports below, needs a handler of its own.
  add_switch(dispatcher, "set_multitask", &Config::multitask);
  add_switch(dispatcher, "set_auto_fix", &Config::auto_fix);
  add_switch(dispatcher, "set_coach", &Config::coach);
  add_switch(dispatcher, "set_coach_ask", &Config::coach_ask);
  add_switch(dispatcher, "set_coach_clarifier", &Config::coach_clarifier);
  add_switch(dispatcher, "set_stub_app_images", &Config::stub_app_images);

  dispatcher.add("set_error_reports", args(arg<bool>("enabled")),
                 [](CommandContext& ctx, bool enabled) -> CommandResult {
                   if (auto saved = change_settings(ctx.state, [&](Config& c) { c.error_reports = enabled; });
                       !saved)
                     return std::unexpected(saved.error());
                   // The running reporter is told separately from the saved setting, and only
                   // after the save, so a failed save leaves it in step with the old setting.
                   set_error_reports_enabled(enabled);
                   return status_answer(ctx.state);
                 });

  dispatcher.add(
      "set_inbox_check_minutes", args(arg<std::uint32_t>("minutes")),
      [](CommandContext& ctx, std::uint32_t minutes) -> CommandResult {
        // Values out of range are moved to the nearest limit, not refused: 0 becomes 3, 60 stays
        // 60 and 5000 becomes 1440.
        const std::uint32_t held = std::clamp<std::uint32_t>(minutes, 3, 1440);
        if (auto saved = change_settings(ctx.state, [&](Config& c) { c.inbox_check_minutes = held; }); !saved)
          return std::unexpected(saved.error());
        return status_answer(ctx.state);
      });

  dispatcher.add("set_web_image_kb", args(arg<std::uint32_t>("kb")),
                 [](CommandContext& ctx, std::uint32_t kb) -> CommandResult {
                   // The same treatment with limits of 10 and 150, so 5 is saved as 10 and 200 as
                   // 150.
                   const std::uint32_t held = std::clamp<std::uint32_t>(kb, 10, 150);
                   if (auto saved = change_settings(ctx.state, [&](Config& c) { c.web_image_kb = held; });
                       !saved)
                     return std::unexpected(saved.error());
                   return status_answer(ctx.state);
                 });

  dispatcher.add("set_window_columns", args(arg<std::uint64_t>("columns")),
                 [](CommandContext& ctx, std::uint64_t columns) -> CommandResult {
                   // At least one column is kept: 0 becomes 1, and 50 becomes 20. Unlike the two
                   // commands above, this one answers with the settings view.
                   const std::uint64_t held = std::clamp<std::uint64_t>(columns, 1, 20);
                   if (auto saved = change_settings(ctx.state, [&](Config& c) { c.window_columns = held; });
                       !saved)
                     return std::unexpected(saved.error());
                   return settings_answer(ctx.state);
                 });

  dispatcher.add("set_language", args(arg<std::optional<std::string>>("language")),
                 [](CommandContext& ctx, std::optional<std::string> language) -> CommandResult {
                   // An empty text means the same as no language at all. It is reset before the
                   // check below, which would otherwise have to judge an empty name.
                   if (language && language->empty()) language.reset();
                   // An unsupported language is refused before the save, so the previous choice
                   // stays in force. No language passes, which is how a choice is cleared.
                   if (language && !is_interface_language(*language))
                     return std::unexpected("Unsupported language: " + *language);
                   if (auto saved = change_settings(ctx.state, [&](Config& c) { c.language = language; });
                       !saved)
                     return std::unexpected(saved.error());
                   return status_answer(ctx.state);
                 });

  dispatcher.add("revoke_host", args(arg<std::string>("host")),
                 [](CommandContext& ctx, std::string host) -> CommandResult {
                   // A host the library still allows is not reported as forgotten.
                   if (auto removed = ctx.state.approvals.allowed_hosts.revoke(ctx.state.store.get(), host);
                       !removed)
                     return std::unexpected(removed.error());
                   // Built after the host is revoked, so the view reflects the removal.
                   return settings_answer(ctx.state);
                 });

  dispatcher.add("clear_library", [](CommandContext& ctx) -> CommandResult {
    if (!ctx.state.store) return std::unexpected(std::string("The library is not open."));
    // When clearing fails, the error's text is the answer and no settings view is built.
    if (auto cleared = ctx.state.store->clear_apps(); !cleared)
      return std::unexpected(cleared.error().message);
    return settings_answer(ctx.state);
  });

  dispatcher.add("count_files", [](CommandContext& ctx) {
    return counts_answer(ctx, [](store::Store& store) { return count_stored_files(store); });
  });
  // Shares the answer's shape with count_files; the numbers are those that clear_stored_files
  // returns, not a new count made afterwards.
  dispatcher.add("clear_files", [](CommandContext& ctx) {
    return counts_answer(ctx, [](store::Store& store) { return clear_stored_files(store); });
  });
}

}  // namespace doskel::app
