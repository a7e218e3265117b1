/*
 * Answers the version commands for the app on a task's screen. Each handler first turns the task
 * id into an app id, then opens the library, then asks the store about that app. Failures leave
 * early through TRY, while an empty optional from the store means that the thing asked for does
 * not exist. Restoring and stepping change the store first and then share one path that shows the
 * result on the task's screen.
 */
#include "app/commands/versions/version_commands.hpp"

#include <memory>
#include <optional>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/account/origin_info.hpp"
#include "app/library/library_gate.hpp"
#include "app/library/reshow_app.hpp"
#include "app/state/app_state.hpp"
#include "app/state/library_store.hpp"
#include "base/try.hpp"
#include "store/store/records/record_json.hpp"
#include "store/store/records/record_text.hpp"

namespace doskel::app {

namespace {

using store::ojson;

constexpr const char* kAppGone = "That app is no longer in the library.";
constexpr const char* kVersionGone = "That version no longer exists.";

std::string now_current(std::int64_t version) {
  return "Version " + std::to_string(version) + " is now the current app.";
}

// The library's part of the list: the versions and the two meta values of
// an app copied from the gallery.
struct ListedVersions {
  store::VersionList list;
  // Kept as stored text; versions_json parses it.
  std::optional<std::string> shared_prompts;
  // Never sent as it stands: app_versions uses it to look up the gallery record.
  std::optional<std::string> origin;
};

// Only a failed or empty version list is an error. The meta values are extras, so the list is
// answered without them.
Result<ListedVersions> read_versions(store::Store& store, std::int64_t app) {
  TRY(list, store.versions(app));
  if (!list) return fail(kAppGone);
  ListedVersions listed{std::move(*list), std::nullopt, std::nullopt};
  // The meta keys end in the app's id: app 12 uses "shared_prompts.12" and "origin.12".
  const std::string id = std::to_string(app);
  // A meta value that cannot be read counts as absent.
  if (auto value = store.meta_get("shared_prompts." + id); value && *value)
    listed.shared_prompts = std::move(**value);
  if (auto value = store.meta_get("origin." + id); value && *value) listed.origin = std::move(**value);
  return listed;
}

// Built as a plain JSON value, so every object writes its keys in
// ascending byte order.
nlohmann::json versions_json(const ListedVersions& listed) {
  // Going through text rebuilds nested objects as well, so their keys are sorted at every depth.
  nlohmann::json out = nlohmann::json::parse(store::write_record(listed.list).dump());
  if (listed.shared_prompts) {
    // Parsing with exceptions off yields a discarded value for malformed text; the key is then
    // left out and the list survives.
    auto parsed = nlohmann::json::parse(*listed.shared_prompts, nullptr, false);
    if (!parsed.is_discarded()) out["shared_prompts"] = std::move(parsed);
  }
  return out;
}

// The library is read completely before the network is asked. Without an origin or a client no
// look-up is made and the answer has no "origin" key.
CommandResult app_versions(AppState& state, std::uint64_t task) {
  TRY(app, require_task_app(state, task));
  TRY(lib, library_store(state));
  TRY(listed, Result<ListedVersions>(read_versions(*lib, app)));
  nlohmann::json out = versions_json(listed);
  auto client = state.api;
  if (listed.origin && client) {
    // The look-up is bounded by the client's own time-outs; whatever it
    // finds or misses, the list is answered.
    TRY(record, Result<std::optional<PublicApp>>(fetch_origin_info(*client, *listed.origin)));
    if (record) out["origin"] = origin_json(*record);
  }
  // The conversion inserts the keys in the order it meets them, so the sorted order is kept.
  return ojson(out);
}

// After the store changed which version the app shows.
CommandResult show_version(AppState& state, std::uint64_t task, std::int64_t app, std::int64_t version) {
  // The store's change is already made by now, and an error from here does not undo it.
  TRY(opened, show_current_version(state, task, app, now_current(version)));
  return opened_app_json(opened);
}

}  // namespace

void register_version_commands(Dispatcher& dispatcher) {
  dispatcher.add(
      "app_versions", args(arg<std::uint64_t>("task")),
      [](CommandContext& ctx, std::uint64_t task) -> CommandResult { return app_versions(ctx.state, task); });

  dispatcher.add("app_version_diff", args(arg<std::uint64_t>("task"), arg<std::int64_t>("version")),
                 [](CommandContext& ctx, std::uint64_t task, std::int64_t version) -> CommandResult {
                   // This order decides which error is told first: no app on the task's screen,
                   // then no library, then no such version.
                   TRY(app, require_task_app(ctx.state, task));
                   TRY(lib, library_store(ctx.state));
                   TRY(diff, lib->version_diff(app, version));
                   if (!diff) return fail(kVersionGone);
                   // Written straight to text: a large page's diff as a JSON
                   // tree costs several times its text to build and free.
                   auto reply = ctx.defer();
                   // The reply is deferred only once the diff is in hand, so the errors above can
                   // still be returned directly. After that the text goes out through `reply`, and
                   // the null below is not the answer.
                   reply->resolve_json(store::write_json_text(*diff));
                   return nullptr;
                 });

  dispatcher.add("app_version_preview", args(arg<std::uint64_t>("task"), arg<std::int64_t>("version")),
                 [](CommandContext& ctx, std::uint64_t task, std::int64_t version) -> CommandResult {
                   TRY(app, require_task_app(ctx.state, task));
                   TRY(lib, library_store(ctx.state));
                   TRY(source, lib->app_source(app, version));
                   if (!source) return fail(kVersionGone);
                   // Only the page store receives the HTML, moved out of the source; the app's
                   // current version is not touched.
                   return ctx.state.pages.set_preview_page(std::move(source->html));
                 });

  dispatcher.add("app_version_restore", args(arg<std::uint64_t>("task"), arg<std::int64_t>("version")),
                 [](CommandContext& ctx, std::uint64_t task, std::int64_t version) -> CommandResult {
                   TRY(app, require_task_app(ctx.state, task));
                   TRY(lib, library_store(ctx.state));
                   TRY(restored, Result<std::optional<std::int64_t>>(lib->restore_version(app, version)));
                   if (!restored) return fail(kVersionGone);
                   // The version shown is the number the store returned, not the argument.
                   return show_version(ctx.state, task, app, *restored);
                 });

  dispatcher.add("app_step", args(arg<std::uint64_t>("task"), arg<std::int64_t>("delta")),
                 [](CommandContext& ctx, std::uint64_t task, std::int64_t delta) -> CommandResult {
                   TRY(app, require_task_app(ctx.state, task));
                   TRY(lib, library_store(ctx.state));
                   TRY(stepped, Result<std::optional<std::int64_t>>(lib->step_version(app, delta)));
                   // Having nowhere to step is no error, unlike a missing version in
                   // app_version_restore: null is answered and the screen stays as it is.
                   if (!stepped) return nullptr;
                   return show_version(ctx.state, task, app, *stepped);
                 });
}

}  // namespace doskel::app
