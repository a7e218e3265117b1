#include "app/commands/layout_commands.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/dispatch/dispatcher.hpp"
#include "app/library/layouts/open_layout.hpp"
#include "app/agent/screen/screen_page.hpp"
#include "app/state/app_state.hpp"
#include "base/files/atomic_file.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/layout_file/layout_folder.hpp"
#include "core/prompts/prompt_sections.hpp"
#include "store/layout/tiling.hpp"

namespace doskel::app {

namespace args_detail {
template <>
struct Reader<store::Node> {
  static Result<store::Node> read(const nlohmann::json& v) { return layout::deserialize_layout_node(v); }
};
template <>
struct Reader<core::layout_file::OnConflict> {
  static Result<core::layout_file::OnConflict> read(const nlohmann::json& v) {
    TRY(name, Reader<std::string>::read(v));
    auto parsed = core::layout_file::on_conflict_from_name(name);
    if (!parsed) return fail("unknown variant `" + name + "`, expected one of `ask`, `replace`, `keep_both`");
    return *parsed;
  }
};
}  // namespace args_detail

namespace {

namespace lf = core::layout_file;
using lf::OnConflict;
using nlohmann::ordered_json;

constexpr const char* kLayoutBusy = "Still working on this screen; try again in a moment.";
constexpr const char* kTurnRuns = "Still working on the previous request. Press Esc to stop it.";
constexpr const char* kNeedTwo =
    "A layout needs at least two windows. Open another one beside the app first, for example with "
    "\u201cclock /w\u201d.";
constexpr const char* kNeedTwoShort = "A layout needs at least two windows.";

CommandResult answer_name(Result<std::optional<std::string>> saved) {
  if (!saved) return std::unexpected(saved.error().message);
  if (!*saved) return nullptr;
  return **saved;
}

ordered_json tree_json(const store::Node& node) {
  if (node.is_leaf) return node.window;
  ordered_json children = ordered_json::array();
  for (const auto& child : node.children) children.push_back(tree_json(child));
  return ordered_json{{"split", node.split}, {"sizes", node.sizes}, {"children", std::move(children)}};
}

CommandResult layout_list() {
  const auto folder = layouts_folder();
  lf::seed_example_layouts(folder, core::prompts::format_today_date());
  lf::rename_older_layout_files(folder);
  auto listed = lf::list_layout_files(folder);
  std::ranges::sort(listed, [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return unicode_lower_lossy(a.second.name) < unicode_lower_lossy(b.second.name);
  });
  ordered_json out = ordered_json::array();
  for (const auto& [time, record] : listed)
    out.push_back(ordered_json{{"name", record.name},
                               {"windows", record.screen.windows.size() + 1},
                               {"saved", record.saved},
                               {"tree", tree_json(record.screen.tree)}});
  return out;
}

CommandResult layout_save(AppState& state, std::uint64_t task, const core::screen::Screen& screen,
                          const std::string& name, OnConflict on_conflict) {
  auto session = task_session(state, task);
  core::screen::TiledScreen copy;
  {
    auto held = session->conversation_state.try_lock();
    if (!held) return std::unexpected(kLayoutBusy);
    copy = core::screen::clone_screen((*held)->screen);
  }
  if (copy.windows.empty()) return std::unexpected(kNeedTwo);
  auto page = render_screen_page(state, task, screen);
  if (!page) return std::unexpected(page.error().message);
  copy.pending.reset();
  lf::LayoutRecord record{name, core::prompts::format_today_date(), page->title, page->html, std::move(copy)};
  auto saved = lf::save_layout_file(layouts_folder(), std::move(record), on_conflict);
  if (saved && *saved)
    if (auto held = session->conversation_state.try_lock()) (*held)->saved_layout_name = **saved;
  return answer_name(std::move(saved));
}

CommandResult layout_save_design(const std::string& name, const store::Node& tree, OnConflict on_conflict) {
  auto record = lf::layout_from_tree(name, core::prompts::format_today_date(), tree);
  if (!record) return std::unexpected(record.error().message);
  if (record->screen.windows.empty()) return std::unexpected(kNeedTwoShort);
  return answer_name(lf::save_layout_file(layouts_folder(), std::move(*record), on_conflict));
}

CommandResult layout_restore(const std::string& text) {
  auto record = lf::read_layout_file(text);
  if (!record) return std::unexpected(record.error().message);
  const std::string read_name = record->name;
  auto saved = lf::save_layout_file(layouts_folder(), std::move(*record), OnConflict::KeepBoth);
  if (!saved) return std::unexpected(saved.error().message);
  const std::string name = saved->value_or(read_name);
  return ordered_json{{"name", name}, {"renamed", name != read_name}};
}

CommandResult layout_unsaved_tiles(AppState& state, std::uint64_t task) {
  auto held = task_session(state, task)->conversation_state.try_lock();
  if (!held) return std::unexpected(kLayoutBusy);
  const ConversationState& c = **held;
  if (c.saved_layout_name) return false;
  return std::ranges::any_of(c.screen.windows, [](const core::screen::Window& w) { return w.shell; });
}

std::string quoted(const std::string& name) { return "\u201c" + name + "\u201d"; }

CommandResult open_layout(AppState& state, std::uint64_t task, Result<lf::LayoutRecord> record,
                          LayoutTexts texts, bool keep_name) {
  if (!record) return std::unexpected(record.error().message);
  texts.id = "layout_" + new_session_name();
  open_layout_in_task(state, task, std::move(*record), texts, keep_name);
  return ordered_json{{"prompt", texts.request}};
}

const FileFilter kLayoutFilter{"Doskel layout", {"doskel-layout", "brisel-layout"}};

// The size is checked on the file's metadata, so an oversized file is
// refused without reading it.
CommandResult layout_import(const FileDialogHooks& dialogs) {
  auto picked = pick_open_path(dialogs, "Import layout", kLayoutFilter);
  if (!picked) return std::unexpected(picked.error().message);
  if (!*picked) return nullptr;
  const auto& path = *picked;
  struct stat info;
  if (::stat(path->c_str(), &info) != 0)
    return std::unexpected("Could not read the file: " + std::string(std::strerror(errno)));
  if (static_cast<std::uint64_t>(info.st_size) > lf::kMaxLayoutBytes)
    return std::unexpected(std::string(lf::kTooLarge));
  auto text = read_whole_file(*path);
  if (!text) return std::unexpected("Could not read the file: " + text.error().message);
  if (!*text || !is_valid_utf8(**text)) return std::unexpected(std::string(lf::kNotLayoutFile));
  return layout_restore(**text);
}

CommandResult layout_export(const FileDialogHooks& dialogs, const std::string& name) {
  auto record = lf::load_layout_file(layouts_folder(), name);
  if (!record) return std::unexpected(record.error().message);
  auto picked = pick_save_path(dialogs, "Export layout", FileFilter{"Doskel layout", {"doskel-layout"}},
                               record->name + ".doskel-layout");
  if (!picked) return std::unexpected(picked.error().message);
  if (!*picked) return nullptr;
  const auto& path = *picked;
  if (auto written = write_file_atomically(*path, lf::write_layout_file(*record), 0644); !written)
    return std::unexpected("Could not save: " + written.error().message);
  return path_display(*path);
}

bool turn_runs(AppState& state, std::uint64_t task) { return task_is_busy(*task_session(state, task)); }

}  // namespace

void register_layout_commands(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("layout_import", [dialogs](CommandContext&) { return layout_import(dialogs); });
  dispatcher.add("layout_export", args(arg<std::string>("name")),
                 [dialogs](CommandContext&, std::string name) { return layout_export(dialogs, name); });
  dispatcher.add("layout_list", [](CommandContext&) { return layout_list(); });
  dispatcher.add(
      "layout_save",
      args(arg<std::uint64_t>("task"), arg<core::screen::Screen>("screen"), arg<std::string>("name"),
           arg<OnConflict>("onConflict")),
      [](CommandContext& ctx, std::uint64_t task, core::screen::Screen screen, std::string name,
         OnConflict on_conflict) { return layout_save(ctx.state, task, screen, name, on_conflict); });
  dispatcher.add("layout_save_design",
                 args(arg<std::string>("name"), arg<store::Node>("tree"), arg<OnConflict>("onConflict")),
                 [](CommandContext&, std::string name, store::Node tree, OnConflict on_conflict) {
                   return layout_save_design(name, tree, on_conflict);
                 });
  dispatcher.add("layout_delete", args(arg<std::string>("name")),
                 [](CommandContext&, std::string name) -> CommandResult {
                   auto text = lf::delete_layout_file(layouts_folder(), name);
                   if (!text) return std::unexpected(text.error().message);
                   return *text;
                 });
  dispatcher.add("layout_restore", args(arg<std::string>("text")),
                 [](CommandContext&, std::string text) { return layout_restore(text); });
  dispatcher.add(
      "layout_unsaved_tiles", args(arg<std::uint64_t>("task")),
      [](CommandContext& ctx, std::uint64_t task) { return layout_unsaved_tiles(ctx.state, task); });
  dispatcher.add(
      "layout_open", args(arg<std::uint64_t>("task"), arg<std::string>("name")),
      [](CommandContext& ctx, std::uint64_t task, std::string name) -> CommandResult {
        if (turn_runs(ctx.state, task)) return std::unexpected(kTurnRuns);
        auto record = lf::load_layout_file(layouts_folder(), name);
        const std::string shown = record ? record->name : "";
        return open_layout(
            ctx.state, task, std::move(record),
            {"Open my saved layout " + quoted(shown), "opened from one of the user's saved layouts",
             "Opened a saved layout.", "Opened the layout " + quoted(shown) + ".", ""},
            true);
      });
  dispatcher.add("layout_open_design", args(arg<std::uint64_t>("task"), arg<store::Node>("tree")),
                 [](CommandContext& ctx, std::uint64_t task, store::Node tree) -> CommandResult {
                   if (turn_runs(ctx.state, task)) return std::unexpected(kTurnRuns);
                   return open_layout(
                       ctx.state, task, lf::layout_from_tree("", core::prompts::format_today_date(), tree),
                       {"Open the layout I drew in the Layouts card", "drawn by the user in the Layouts card",
                        "Opened a layout of empty windows.", "Opened the layout you drew.", ""},
                       false);
                 });
}

}  // namespace doskel::app
