#include "app/commands/app_files/app_file_commands.hpp"

#include "app/agent/turn/saved_apps/saved_app_screen.hpp"
#include "app/library/app_files/read_app_file.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/state/can_create_apps.hpp"
#include "app/library/library_gate.hpp"
#include "app/library/open_library_app.hpp"
#include "app/library/opened_app.hpp"
#include "app/agent/screen/screen_page.hpp"
#include "app/state/app_state.hpp"
#include "app/state/library_store.hpp"
#include "app/state/task_session.hpp"
#include "base/files/atomic_file.hpp"
#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/appfile/app_file.hpp"
#include "core/prompts/prompt_sections.hpp"
#include "core/web/web_address.hpp"
#include "core/web/web_page_card.hpp"
#include "store/text/app_title.hpp"

namespace doskel::app {

namespace {

namespace fs = std::filesystem;
using core::appfile::app_file_name;
using core::appfile::Meta;
using core::appfile::write_app_file;
using nlohmann::ordered_json;

constexpr const char* kTurnRuns = "Still working on the previous request. Press Esc to stop it.";
const FileFilter kAppFilter{"Doskel app", {"html"}};
const FileFilter kOpenFilter{"Doskel app", {"html", "htm"}};
const FileFilter kImportFilter{"HTML file", {"html", "htm"}};

// A cancelled dialog ends the command with null; so does a failed one, with
// its text.
#define PICK_OR_ANSWER(path, picking)                                \
  auto path##_picked = (picking);                                    \
  if (!path##_picked) return fail(std::move(path##_picked.error())); \
  if (!*path##_picked) return nullptr;                               \
  const fs::path path = std::move(**path##_picked)

// Written beside the target and renamed over it, so a failed write leaves
// an existing file whole.
Result<void> write_chosen_file(const fs::path& path, std::string_view text) {
  return write_file_atomically(path, text, 0644);
}

bool is_html_name(const fs::path& path) {
  std::string extension = ascii_lower(path.extension().string());
  return extension == ".html" || extension == ".htm";
}

std::string with_extension_name(const fs::path& path) { return utf8_lossy(path.filename().native()); }

CommandResult save_app(AppState& state, const FileDialogHooks& dialogs, std::uint64_t task,
                       const core::screen::Screen& screen) {
  TRY(page, render_screen_page(state, task, screen));
  TRY(entry, library_find_or_add_html(state, page.prompt, page.title, page.html));
  (void)entry;
  PICK_OR_ANSWER(path, pick_save_path(dialogs, "Save app", kAppFilter, app_file_name(page.title)));
  const std::string text =
      write_app_file(Meta{page.title, page.prompt, core::prompts::format_today_date()}, page.html);
  if (auto written = write_chosen_file(path, text); !written)
    return fail("Could not save: " + written.error().message);
  return path_display(path);
}

CommandResult export_app(AppState& state, const FileDialogHooks& dialogs, std::int64_t id) {
  TRY(store, library_store(state));
  TRY(cached, store->get(id));
  if (!cached) return fail("That app is no longer in the library.");
  TRY(meta, store->meta(id));
  const std::string prompt = meta ? meta->prompt : "";
  PICK_OR_ANSWER(path, pick_save_path(dialogs, "Export app", kAppFilter, app_file_name(cached->title)));
  const std::string text =
      write_app_file(Meta{cached->title, prompt, core::prompts::format_today_date()}, cached->html);
  if (auto written = write_chosen_file(path, text); !written)
    return fail("Could not export: " + written.error().message);
  return path_display(path);
}

CommandResult export_answer(AppState& state, const AppFileServices& services, std::uint64_t task,
                            const core::screen::Screen& screen) {
  std::string title;
  std::string html;
  if (screen.kind == core::screen::Screen::Kind::Url) {
    TRY(address, core::normalize_web_address(screen.url));
    title = core::web_page_label(address);
    html = core::web_link_page_html(title, address);
  } else {
    TRY(page, render_screen_page(state, task, screen));
    title = std::move(page.title);
    html = std::move(page.html);
  }
  if (!services.self_contained) return fail("Exporting pages is not available here.");
  const std::string page = services.self_contained(html);
  PICK_OR_ANSWER(path, pick_save_path(services.dialogs, "Export app", FileFilter{"HTML page", {"html"}},
                                      app_file_name(title)));
  if (auto written = write_chosen_file(path, page); !written)
    return fail("Could not export: " + written.error().message);
  return path_display(path);
}

CommandResult open_app(AppState& state, const FileDialogHooks& dialogs, std::uint64_t task) {
  if (task_is_busy(*task_session(state, task))) return fail(kTurnRuns);
  PICK_OR_ANSWER(path, pick_open_path(dialogs, "Open app", kOpenFilter));
  TRY(file, read_app_file(path));
  const std::string request = utf8_is_blank(file.meta.prompt) ? file.name : file.meta.prompt;
  const std::string title = store::app_display_title(file.meta.title, file.html, file.name);
  TRY(store, library_store(state));
  TRY(found, store->find_by_html(file.html));
  std::int64_t id = 0;
  if (found) {
    id = *found;
  } else {
    TRY_VOID(check_can_create_apps(state));
    TRY(added, store->insert_app(request, title, file.html, "file", "", ""));
    id = added;
  }
  const std::string message = "Opened `" + with_extension_name(path) + "`. It is in your library now.";
  show_app_in_task(state, task, saved_app_from_cache(store::CachedApp{id, title, file.html, {}}), request,
                   message);
  return opened_app_json({title, request, path_display(path)});
}

CommandResult import_app_pick(const FileDialogHooks& dialogs) {
  PICK_OR_ANSWER(path, pick_open_path(dialogs, "Import app", kImportFilter));
  TRY(file, read_app_file(path));
  return ordered_json{{"path", path_display(path)},
                      {"title", store::app_display_title(file.meta.title, file.html, file.name)},
                      {"prompt", file.meta.prompt}};
}

CommandResult import_app_save(AppState& state, const std::string& path_text,
                              const std::string& keyword_text) {
  const std::string keyword(trim_unicode_space(keyword_text));
  if (keyword.empty()) return fail("Enter a keyword.");
  const fs::path path(path_text);
  if (!is_html_name(path)) return fail("Pick an HTML file.");
  TRY(file, read_app_file(path));
  const std::string title = store::app_display_title(file.meta.title, file.html, file.name);
  TRY(entry, library_find_or_add_html(state, keyword, title, file.html));
  TRY(store, library_store(state));
  if (!entry.added) TRY_VOID(store->set_prompt(entry.id, keyword, title));
  TRY(request, store->log_prompt(keyword));
  TRY_VOID(store->link_prompt(request, entry.id, false));
  return title;
}

}  // namespace

void register_app_file_commands(Dispatcher& dispatcher, AppFileServices services) {
  using core::screen::Screen;
  const FileDialogHooks& dialogs = services.dialogs;
  dispatcher.add("save_app", args(arg<std::uint64_t>("task"), arg<Screen>("screen")),
                 [dialogs](CommandContext& ctx, std::uint64_t task, Screen screen) {
                   return save_app(ctx.state, dialogs, task, screen);
                 });
  dispatcher.add(
      "export_app", args(arg<std::int64_t>("id")),
      [dialogs](CommandContext& ctx, std::int64_t id) { return export_app(ctx.state, dialogs, id); });
  dispatcher.add("export_answer", args(arg<std::uint64_t>("task"), arg<Screen>("screen")),
                 [services](CommandContext& ctx, std::uint64_t task, Screen screen) {
                   return export_answer(ctx.state, services, task, screen);
                 });
  dispatcher.add(
      "open_app", args(arg<std::uint64_t>("task")),
      [dialogs](CommandContext& ctx, std::uint64_t task) { return open_app(ctx.state, dialogs, task); });
  dispatcher.add("import_app_pick", [dialogs](CommandContext&) { return import_app_pick(dialogs); });
  dispatcher.add("import_app_save", args(arg<std::string>("path"), arg<std::string>("keyword")),
                 [](CommandContext& ctx, std::string path, std::string keyword) {
                   return import_app_save(ctx.state, path, keyword);
                 });
}

}  // namespace doskel::app
