/*
 * Connects the public gallery's command names to the functions that do the work, covering
 * browsing, opening, rating, publishing, blocking, reporting and export. The bodies hold no logic
 * of their own: they pass the application state and the typed arguments on and return the
 * handler's result. Arguments reach a lambda by position, so the order inside `args` must match
 * the parameter order, while the quoted names are what the front end sends.
 */
#include "app/commands/gallery_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "app/dispatch/dispatcher.hpp"
#include "app/gallery/gallery_export.hpp"
#include "app/gallery/gallery_listing.hpp"
#include "app/gallery/moderation.hpp"
#include "app/gallery/open_public_app.hpp"
#include "app/gallery/public_app.hpp"
#include "app/gallery/ratings.hpp"
#include "app/gallery/tutorial_app.hpp"

namespace doskel::app {

void register_gallery_commands(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("list_public_apps", args(arg<core::account::PublicQuery>("query")),
                 [](CommandContext& ctx, core::account::PublicQuery query) -> CommandResult {
                   return list_public_apps(ctx.state, query);
                 });
  // A public app is named by its owner and id together, here and in the commands that open, rate,
  // list ratings and report.
  dispatcher.add("public_app_thumb", args(arg<std::string>("owner"), arg<std::int64_t>("id")),
                 [](CommandContext& ctx, std::string owner, std::int64_t id) -> CommandResult {
                   return public_app_thumb(ctx.state, owner, id);
                 });
  dispatcher.add("open_public_app",
                 args(arg<std::uint64_t>("task"), arg<std::string>("owner"), arg<std::int64_t>("id"),
                      arg<std::string>("prompt"), arg<std::optional<std::string>>("by"),
                      arg<std::optional<std::string>>("thumb"), arg<std::optional<std::uint64_t>>("window")),
                 [](CommandContext& ctx, std::uint64_t task, std::string owner, std::int64_t id,
                    std::string prompt, std::optional<std::string> by, std::optional<std::string> thumb,
                    std::optional<std::uint64_t> window) -> CommandResult {
                   // The braces fill the request's fields by position. `by` and `thumb` have the
                   // same type, as do `owner` and `prompt`, so swapping two of them would still
                   // compile and send the wrong text.
                   return open_public_app(ctx.state, {task, std::move(owner), id, std::move(prompt),
                                                      std::move(by), std::move(thumb), window});
                 });
  // The stars and the comment go to rate_public_app just as they were sent; nothing is clamped or
  // trimmed on the way.
  dispatcher.add("rate_public_app",
                 args(arg<std::string>("owner"), arg<std::int64_t>("id"), arg<std::int64_t>("stars"),
                      arg<std::string>("comment")),
                 [](CommandContext& ctx, std::string owner, std::int64_t id, std::int64_t stars,
                    std::string comment) -> CommandResult {
                   return rate_public_app(ctx.state, owner, id, stars, comment);
                 });
  dispatcher.add("list_app_ratings", args(arg<std::string>("owner"), arg<std::int64_t>("id")),
                 [](CommandContext& ctx, std::string owner, std::int64_t id) -> CommandResult {
                   return list_app_ratings(ctx.state, owner, id);
                 });
  // This command and the two after it take a task instead of an owner and id, so the handler has
  // to find the app from the task and the state.
  dispatcher.add("current_app_rating", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   return current_app_rating(ctx.state, task);
                 });
  dispatcher.add("current_app_public", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   return current_app_public(ctx.state, task);
                 });
  dispatcher.add("current_app_description", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   return current_app_description(ctx.state, task);
                 });
  // The front end's name "public" is a C++ keyword, so the parameter is called `make_public`; the
  // two meet by position.
  dispatcher.add(
      "set_current_app_public",
      args(arg<std::uint64_t>("task"), arg<bool>("public"), arg<std::optional<std::string>>("thumb"),
           arg<bool>("prompts"), arg<std::optional<std::string>>("description")),
      [](CommandContext& ctx, std::uint64_t task, bool make_public, std::optional<std::string> thumb,
         bool prompts, std::optional<std::string> description) -> CommandResult {
        // Filled by position again, with two bools of different meaning: `make_public` comes first
        // and `prompts` third.
        return set_current_app_public(ctx.state, task,
                                      {make_public, std::move(thumb), prompts, std::move(description)});
      });
  // Commands without an `args` list get the context alone.
  dispatcher.add("terms_state", [](CommandContext& ctx) -> CommandResult { return terms_state(ctx.state); });
  dispatcher.add("agree_to_terms",
                 [](CommandContext& ctx) -> CommandResult { return agree_to_terms(ctx.state); });
  dispatcher.add("blocked_people",
                 [](CommandContext& ctx) -> CommandResult { return blocked_people(ctx.state); });
  // `block` is a required argument and is passed on either way, so one command carries both values
  // of the flag to block_person.
  dispatcher.add("block_person", args(arg<std::string>("user"), arg<bool>("block")),
                 [](CommandContext& ctx, std::string user, bool block) -> CommandResult {
                   return block_person(ctx.state, user, block);
                 });
  // "userId" is optional: a report without it still runs, and the handler gets an empty optional.
  dispatcher.add("report_public_app",
                 args(arg<std::string>("owner"), arg<std::int64_t>("id"), arg<std::string>("reason"),
                      arg<std::string>("message"), arg<std::optional<std::string>>("userId")),
                 [](CommandContext& ctx, std::string owner, std::int64_t id, std::string reason,
                    std::string message, std::optional<std::string> user_id) -> CommandResult {
                   return report_public_app(ctx.state, owner, id, reason, message, user_id);
                 });
  dispatcher.add("tutorial_app", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   // Turned into a JSON value here, where the other bodies return their handler's
                   // result as it is. The body therefore returns a value and has no error text to
                   // give.
                   return store::ojson(tutorial_app(ctx.state, task));
                 });
  // The only command here that opens a dialog. It copies the hooks because `dialogs` is a
  // parameter that ends when registration returns, and a reference to it would dangle by the time
  // the command runs.
  dispatcher.add("export_gallery_zip", [dialogs](CommandContext& ctx) -> CommandResult {
    return export_gallery_zip(ctx.state, dialogs);
  });
}

}  // namespace doskel::app
