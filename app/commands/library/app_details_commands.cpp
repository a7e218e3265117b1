#include "app/commands/library/app_details_commands.hpp"

#include <cstdio>
#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/library/app_extras.hpp"
#include "app/library/library_gate.hpp"
#include "app/library/open_library_app.hpp"
#include "app/library/opened_app.hpp"
#include "app/agent/screen/screen_page.hpp"
#include "app/state/app_state.hpp"
#include "app/state/library_store.hpp"
#include "base/diagnostics.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/pages/pretty_print_html.hpp"
#include "store/store/request_chain.hpp"
#include "store/text/app_title.hpp"

namespace doskel::app {
namespace {

using nlohmann::ordered_json;

constexpr const char* kEmptyName = "The name cannot be empty.";
constexpr const char* kBadThumb = "That screenshot cannot be saved.";
constexpr const char* kSameName = "Give the copy a different name.";
constexpr const char* kEmptyCode = "The code cannot be empty.";
constexpr const char* kCodeEdited = "Edited the code";
constexpr std::string_view kThumbPrefix = "data:image/";
constexpr std::size_t kThumbBytes = 300'000;

// A name as the library shows it: one line, no markup, at most 80 characters.
Result<std::string> cleaned_name(const std::string& typed) {
  std::string name = store::app_display_title(typed, "", "");
  if (name.empty()) return fail(kEmptyName);
  return name;
}

// A store's "true" means a live app changed; "false" that it is gone.
CommandResult changed_or_gone(const Result<bool>& changed, ordered_json answer) {
  if (!changed) return std::unexpected(changed.error());
  if (!*changed) return fail(kAppGone);
  return answer;
}

bool thumb_fits(const std::string& thumb) {
  return thumb.starts_with(kThumbPrefix) && thumb.size() <= kThumbBytes;
}

CommandResult duplicate(AppState& state, std::uint64_t task, const std::string& typed) {
  TRY(title, cleaned_name(typed));
  TRY(from, require_task_app(state, task));
  TRY(lib, library_store(state));
  TRY(cached, lib->get(from));
  if (!cached) return fail(kAppGone);
  TRY(meta, lib->meta(from));
  if (!meta) return fail(kAppGone);
  if (unicode_lower_lossy(title) == unicode_lower_lossy(trim_unicode_space(meta->title)))
    return fail(kSameName);
  TRY(copy, library_insert_app(state, meta->prompt, title, cached->html));
  // The copy is there already; extras that could not follow do not undo it.
  if (auto failure = copy_app_extras(*lib, copy, from, cached->windows))
    log_line_as_written("Brisel: copied app " + std::to_string(from) + " as " + std::to_string(copy) +
                        " without all its extras: " + *failure);
  return ordered_json{{"id", copy}, {"title", title}};
}

CommandResult citations(AppState& state, std::uint64_t task) {
  TRY(id, require_task_app(state, task));
  TRY(lib, library_store(state));
  TRY(meta, lib->meta(id));
  TRY(stored, lib->app_citations(id));
  ordered_json list = ordered_json::array();
  if (stored) {
    // Written by the agent from what the model said: anything but an array
    // counts as no citations.
    auto parsed = ordered_json::parse(*stored, nullptr, false);
    if (parsed.is_array()) list = std::move(parsed);
  }
  return ordered_json{{"title", meta ? meta->title : std::string()}, {"citations", std::move(list)}};
}

CommandResult save_source(AppState& state, std::uint64_t task, const std::string& html) {
  if (trim_unicode_space(html).empty()) return fail(kEmptyCode);
  TRY(id, require_task_app(state, task));
  TRY(lib, library_store(state));
  TRY(edited, lib->edit_app(id, kCodeEdited, html, std::nullopt));
  if (!edited) return fail(kAppGone);
  if (!*edited) return nullptr;
  TRY(source, lib->app_source(id, std::nullopt));
  if (!source) return fail(kAppGone);
  TRY(cached, lib->get(id));
  if (!cached) return fail(kAppGone);
  std::string request;
  if (auto meta = lib->meta(id); meta && *meta) request = store::chain_first_request((*meta)->prompt);
  show_app_in_task(state, task, saved_app_from_cache(*cached), request,
                   "Your changes to the code are saved as version " + std::to_string(source->version) +
                       ", now the current app.");
  return opened_app_json({cached->title, request, ""});
}

}  // namespace

void register_app_details_commands(Dispatcher& dispatcher) {
  dispatcher.add("rename_current_app", args(arg<std::uint64_t>("task"), arg<std::string>("title")),
                 [](CommandContext& ctx, std::uint64_t task, std::string typed) -> CommandResult {
                   TRY(title, cleaned_name(typed));
                   TRY(id, require_task_app(ctx.state, task));
                   TRY(lib, library_store(ctx.state));
                   return changed_or_gone(lib->set_app_title(id, title), title);
                 });

  dispatcher.add("set_app_category", args(arg<std::int64_t>("id"), arg<std::string>("category")),
                 [](CommandContext& ctx, std::int64_t id, std::string category) -> CommandResult {
                   TRY(lib, library_store(ctx.state));
                   TRY(set, lib->set_app_category(id, category));
                   return set;
                 });

  dispatcher.add("set_current_app_category", args(arg<std::uint64_t>("task"), arg<std::string>("category")),
                 [](CommandContext& ctx, std::uint64_t task, std::string category) -> CommandResult {
                   TRY(id, require_task_app(ctx.state, task));
                   TRY(lib, library_store(ctx.state));
                   TRY(set, lib->set_app_category(id, category));
                   return set;
                 });

  dispatcher.add("set_current_app_thumb", args(arg<std::uint64_t>("task"), arg<std::string>("thumb")),
                 [](CommandContext& ctx, std::uint64_t task, std::string thumb) -> CommandResult {
                   if (!thumb_fits(thumb)) return fail(kBadThumb);
                   TRY(id, require_task_app(ctx.state, task));
                   TRY(lib, library_store(ctx.state));
                   return changed_or_gone(lib->set_app_thumb(id, thumb), nullptr);
                 });

  dispatcher.add("set_current_app_completed", args(arg<std::uint64_t>("task"), arg<bool>("completed")),
                 [](CommandContext& ctx, std::uint64_t task, bool completed) -> CommandResult {
                   TRY(id, require_task_app(ctx.state, task));
                   TRY(lib, library_store(ctx.state));
                   return changed_or_gone(lib->set_app_completed(id, completed), completed);
                 });

  dispatcher.add("current_app_completed", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   // Waits for a running turn rather than refusing; nothing on
                   // screen is simply not completed.
                   auto id = require_current_app(ctx.state, task);
                   if (!id) return false;
                   TRY(lib, library_store(ctx.state));
                   TRY(completed, lib->app_completed(*id));
                   return completed;
                 });

  dispatcher.add("duplicate_current_app", args(arg<std::uint64_t>("task"), arg<std::string>("title")),
                 [](CommandContext& ctx, std::uint64_t task, std::string title) {
                   return duplicate(ctx.state, task, title);
                 });

  dispatcher.add("app_citations", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) { return citations(ctx.state, task); });

  dispatcher.add("save_to_cache", args(arg<std::uint64_t>("task"), arg<core::screen::Screen>("screen")),
                 [](CommandContext& ctx, std::uint64_t task, core::screen::Screen screen) -> CommandResult {
                   TRY(page, render_screen_page(ctx.state, task, screen));
                   TRY(entry, library_find_or_add_html(ctx.state, page.prompt, page.title, page.html));
                   return ordered_json{{"title", page.title}, {"added", entry.added}};
                 });

  dispatcher.add("current_app_source", args(arg<std::uint64_t>("task")),
                 [](CommandContext& ctx, std::uint64_t task) -> CommandResult {
                   TRY(id, require_task_app(ctx.state, task));
                   TRY(lib, library_store(ctx.state));
                   TRY(source, lib->app_source(id, std::nullopt));
                   if (!source) return fail(kAppGone);
                   return core::pretty_print_html(source->html);
                 });

  dispatcher.add("save_current_app_source", args(arg<std::uint64_t>("task"), arg<std::string>("html")),
                 [](CommandContext& ctx, std::uint64_t task, std::string html) {
                   return save_source(ctx.state, task, html);
                 });
}

}  // namespace doskel::app
