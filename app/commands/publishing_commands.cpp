/*
 * Connects the publishing functions to the dispatcher: each handler takes decoded arguments,
 * passes them on with the state and, where needed, the runtime, and turns the outcome into a JSON
 * answer. The work itself happens in the publishing namespace, so the handlers keep no state of
 * their own. What they add is small but visible to the front end: defaults for flags left out,
 * null for success without a value, and the shape of the page lists. Errors from the calls are
 * passed on as the command's error.
 */
#include "app/commands/publishing_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/publishing/app_spaces.hpp"
#include "app/publishing/peer_identity.hpp"
#include "app/publishing/publish_preview.hpp"
#include "app/publishing/publish_status.hpp"
#include "app/publishing/shared_calls.hpp"
#include "app/publishing/site_pages.hpp"
#include "app/publishing/site_publish.hpp"
#include "app/state/app_state.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using store::ojson;

// The method and its arguments are the front end's to carry out; where the
// data lives depends on the app alone.
CommandResult shared_call(CommandContext& ctx, std::uint64_t task, std::string, json) {
  // When the task's current app cannot be determined, the command ends with that error; otherwise
  // the answer is the same as shared_call_app gives for that id.
  TRY(app_id, require_current_app(ctx.state, task));
  return publishing::shared_data_location(ctx.state, app_id);
}

// The two unnamed parameters are ignored but have to stay, since the registration lists three
// arguments and the handler must accept them.
CommandResult shared_call_app(CommandContext& ctx, std::int64_t app_id, std::string, json) {
  return publishing::shared_data_location(ctx.state, app_id);
}

// This and gun_identity_save both pass system_peer_secrets(), so a change of where the secrets are
// kept has to be made in both.
CommandResult gun_identity(CommandContext& ctx) {
  return publishing::gun_identity(ctx.state, publishing::system_peer_secrets());
}

CommandResult gun_identity_save(CommandContext& ctx, json pair) {
  // Saving yields no value, so success is answered with null, while a failure leaves through
  // TRY_VOID with its error. gun_keep works the same way.
  TRY_VOID(publishing::gun_identity_save(ctx.state, publishing::system_peer_secrets(), pair));
  return nullptr;
}

CommandResult gun_lookup(CommandContext& ctx, std::string email) {
  return publishing::gun_lookup(ctx.state, email);
}

CommandResult gun_keep(CommandContext& ctx, std::string uid) {
  TRY_VOID(publishing::gun_keep(ctx.state, uid));
  return nullptr;
}

CommandResult gun_current_app(CommandContext& ctx, std::uint64_t task) {
  return publishing::gun_current_app(ctx.state, task);
}

CommandResult publish_set_handle_command(CommandContext& ctx, std::string handle) {
  // The answer is the handle that publish_set_handle returned, not the argument, so the caller
  // need not assume that the two are equal.
  TRY(held, publishing::publish_set_handle(ctx.state, handle));
  return ojson(std::move(held));
}

CommandResult publish_current_app_command(CommandContext& ctx, std::uint64_t task, std::string slug,
                                          std::optional<std::string> title,
                                          std::optional<std::vector<std::string>> pictures,
                                          std::optional<std::vector<std::int64_t>> files,
                                          std::optional<std::string> gun_owner) {
  // The request is filled by position. Title and gun_owner have the same type, so swapping them
  // would still compile. Options left out stay nullopt, which keeps "not given" apart from an
  // empty text or an empty list.
  return publishing::publish_current_app(
      ctx.state, ctx.runtime,
      publishing::PublishRequest{task, std::move(slug), std::move(title), std::move(pictures),
                                 std::move(files), std::move(gun_owner)});
}

// The request to delete data must be explicit: a deleteData that is left out counts as false.
CommandResult unpublish_page_command(CommandContext& ctx, std::string slug, std::optional<bool> delete_data) {
  if (auto done = publishing::unpublish_page(ctx.state, slug, delete_data.value_or(false)); !done)
    return std::unexpected(done.error());
  // A default-constructed ojson is JSON null, the same answer that nullptr gives in the commands
  // above.
  return ojson();
}

CommandResult publish_status_command(CommandContext& ctx, std::uint64_t task) {
  return publishing::publish_status(ctx.state, ctx.runtime, task);
}

CommandResult publish_preview_command(CommandContext& ctx, std::uint64_t task,
                                      std::optional<std::vector<std::string>> pictures,
                                      std::optional<std::vector<std::int64_t>> files,
                                      std::optional<bool> kept) {
  // A kept flag left out becomes false here, whereas pictures and files are passed on as
  // optionals, so the preview itself decides what their absence means.
  return publishing::publish_preview(
      ctx.state, ctx.runtime,
      publishing::PreviewRequest{task, std::move(pictures), std::move(files), kept.value_or(false)});
}

CommandResult publish_picture_preview_command(CommandContext& ctx, std::string key) {
  // On success the URL is answered as a plain JSON string, not wrapped in an object.
  TRY(url, publishing::publish_picture_preview(ctx.state, ctx.runtime, key));
  return ojson(std::move(url));
}

ojson page_entries(const std::vector<publishing::PublishedPageEntry>& entries) {
  // Starts as an explicit array, because a default ojson would be null: without entries the answer
  // is [] and not null. The entries keep the order they came in.
  ojson list = ojson::array();
  for (const auto& entry : entries) list.push_back(publishing::to_json(entry));
  return list;
}

CommandResult published_pages_command(CommandContext& ctx) {
  TRY(pages, publishing::account_pages(ctx.state));
  // The list is wrapped in an object under "pages", while current_app_pages answers with the bare
  // array. The front end sees this difference, so the two are not interchangeable.
  return ojson{{"pages", page_entries(pages)}};
}

CommandResult current_app_pages_command(CommandContext& ctx, std::uint64_t task) {
  TRY(pages, publishing::current_app_pages(ctx.state, task));
  return page_entries(pages);
}

}  // namespace

// Each args list names the arguments in the order of the handler's parameters, and the names need
// not match those in C++: "gunOwner" is the sixth name of publish_current_app and arrives as its
// sixth argument, gun_owner. Reordering one side means reordering the other.
void register_publishing_commands(Dispatcher& dispatcher) {
  dispatcher.add("shared_call",
                 args(arg<std::uint64_t>("task"), arg<std::string>("method"), arg<json>("args")),
                 shared_call);
  dispatcher.add("shared_call_app",
                 args(arg<std::int64_t>("appId"), arg<std::string>("method"), arg<json>("args")),
                 shared_call_app);
  dispatcher.add("gun_identity", gun_identity);
  dispatcher.add("gun_identity_save", args(arg<json>("pair")), gun_identity_save);
  dispatcher.add("gun_lookup", args(arg<std::string>("email")), gun_lookup);
  dispatcher.add("gun_keep", args(arg<std::string>("uid")), gun_keep);
  dispatcher.add("gun_current_app", args(arg<std::uint64_t>("task")), gun_current_app);
  dispatcher.add("publish_set_handle", args(arg<std::string>("handle")), publish_set_handle_command);
  dispatcher.add(
      "publish_current_app",
      args(arg<std::uint64_t>("task"), arg<std::string>("slug"), arg<std::optional<std::string>>("title"),
           arg<std::optional<std::vector<std::string>>>("pictures"),
           arg<std::optional<std::vector<std::int64_t>>>("files"),
           arg<std::optional<std::string>>("gunOwner")),
      publish_current_app_command);
  dispatcher.add("publish_status", args(arg<std::uint64_t>("task")), publish_status_command);
  dispatcher.add(
      "publish_preview",
      args(arg<std::uint64_t>("task"), arg<std::optional<std::vector<std::string>>>("pictures"),
           arg<std::optional<std::vector<std::int64_t>>>("files"), arg<std::optional<bool>>("kept")),
      publish_preview_command);
  dispatcher.add("publish_picture_preview", args(arg<std::string>("key")), publish_picture_preview_command);
  dispatcher.add("unpublish_page", args(arg<std::string>("slug"), arg<std::optional<bool>>("deleteData")),
                 unpublish_page_command);
  dispatcher.add("published_pages", published_pages_command);
  dispatcher.add("current_app_pages", args(arg<std::uint64_t>("task")), current_app_pages_command);
}

}  // namespace doskel::app
