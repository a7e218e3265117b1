/*
 * Answers the explorer's commands by cleaning the typed values, calling the store and shaping its
 * result as JSON, null or an error. Each command body first opens the library store through TRY,
 * which ends the command with the error when that fails. Removal runs in a fixed order: for a
 * folder, the ids of the files below it are gathered first, then the store deletes, and the
 * scratch directories go last. A move of several items collects failures instead of stopping at
 * the first.
 */
#include "app/commands/vfiles/vfolder_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "app/dispatch/dispatcher.hpp"
#include "app/files/vfiles/stored_files.hpp"
#include "app/state/library_store.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/files/file_rules.hpp"

namespace doskel::app {
namespace {

using store::ojson;

// The root has no id; 0 names it too.
std::optional<std::int64_t> folder_or_root(std::optional<std::int64_t> folder) {
  // Folder 7 stays 7, while 0 and an absent value both come out as nullopt.
  return folder && *folder != 0 ? folder : std::nullopt;
}

CommandResult create_folder(store::Store& store, std::optional<std::int64_t> parent,
                            const std::string& typed) {
  const std::string name(trim_unicode_space(typed));
  TRY(made, store.vfolder_create(folder_or_root(parent), name));
  // The second half of the pair says whether a folder was made; false becomes an error here.
  if (!made.second) return fail("There is already a folder called " + name + " there.");
  return store::to_json(made.first);
}

// Every file below `id`, at any depth, found before the tree goes.
Result<std::vector<std::int64_t>> files_below(store::Store& store, std::int64_t id) {
  // The folder list is read once, then walked with a stack: with 2 and 3 listed under 1, the stack
  // goes from {1} to {2, 3}, and 3 is visited before 2. The ids come out in that order, which is
  // enough for a caller that only clears directories.
  TRY(folders, store.vfolders());
  std::vector<std::int64_t> files;
  std::vector<std::int64_t> stack{id};
  std::vector<std::int64_t> seen;
  while (!stack.empty()) {
    const std::int64_t folder = stack.back();
    stack.pop_back();
    // A damaged tree with a loop would otherwise never end.
    if (std::find(seen.begin(), seen.end(), folder) != seen.end()) continue;
    seen.push_back(folder);
    // A folder that cannot be read ends the walk with an error, so remove_folder stops before it
    // deletes anything.
    TRY(inside, store.vfile_folder(folder));
    for (const auto& file : inside) files.push_back(file.id);
    for (const auto& child : folders)
      if (child.parent_id == folder) stack.push_back(child.id);
  }
  return files;
}

// The scratch directories are cleared only after the store's delete succeeded; if it fails, TRY
// returns and the copies stay.
CommandResult remove_folder(store::Store& store, std::int64_t id) {
  TRY(files, files_below(store, id));
  TRY(deleted, store.vfolder_delete(id));
  (void)deleted;
  for (const std::int64_t file : files) remove_file_scratch_dir(file);
  return nullptr;
}

// Not all or nothing: each item is moved by itself, files before folders, and one that fails does
// not undo the others. The reply is an object even when everything worked, with an empty `failed`
// array.
CommandResult move_items(store::Store& store, const std::vector<std::int64_t>& files,
                         const std::vector<std::int64_t>& folders, std::optional<std::int64_t> target) {
  target = folder_or_root(target);
  ojson failed = ojson::array();
  for (const std::int64_t id : files) {
    auto moved = store.vfile_move(id, target);
    if (moved) continue;
    const auto file = store.vfile_get(id);
    // A file's entry has its name in front of the message; if the file cannot be looked up, the
    // entry begins with the colon.
    failed.push_back((file ? file->name : std::string()) + ": " + moved.error().message);
  }
  for (const std::int64_t id : folders) {
    auto moved = store.vfolder_move(id, target);
    if (!moved) failed.push_back(moved.error().message);
  }
  ojson out = ojson::object();
  out["failed"] = std::move(failed);
  return out;
}

CommandResult update_file(store::Store& store, std::int64_t id, const std::string& typed_name,
                          const std::string& description, const std::string& tags) {
  const std::string name(trim_unicode_space(typed_name));
  // A file that is not found compares as an empty name, so any other typed name is checked before
  // vfile_update is asked.
  const auto present = store.vfile_get(id);
  // A name kept as it is passes, even one an older rule let in.
  if (name != (present ? present->name : std::string())) TRY_VOID(store::check_entry_name(name));
  TRY(updated,
      store.vfile_update(id, name, std::string(trim_unicode_space(description)), parse_tags_text(tags)));
  (void)updated;
  return nullptr;
}

}  // namespace

std::vector<std::string> parse_tags_text(std::string_view text) {
  std::vector<std::string> tags;
  std::size_t start = 0;
  // `start` may equal the size: after the comma in "a," it is 2, where substr still gives an empty
  // piece, which is dropped below before the loop breaks.
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const auto piece =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // Trimmed and lower-cased before the comparison, so " A" and "a" count as one tag.
    std::string tag = unicode_lower_lossy(trim_unicode_space(piece));
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end())
      tags.push_back(std::move(tag));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return tags;
}

void register_vfolder_commands(Dispatcher& dispatcher) {
  dispatcher.add(
      "vfolder_create", args(arg<std::optional<std::int64_t>>("parent"), arg<std::string>("name")),
      [](CommandContext& ctx, std::optional<std::int64_t> parent, std::string name) -> CommandResult {
        TRY(store, library_store(ctx.state));
        return create_folder(*store, parent, name);
      });

  dispatcher.add("vfolder_rename", args(arg<std::int64_t>("id"), arg<std::string>("name")),
                 [](CommandContext& ctx, std::int64_t id, std::string name) -> CommandResult {
                   TRY(store, library_store(ctx.state));
                   TRY(renamed, store->vfolder_rename(id, std::string(trim_unicode_space(name))));
                   (void)renamed;
                   return nullptr;
                 });

  dispatcher.add("vfolder_remove", args(arg<std::int64_t>("id")),
                 [](CommandContext& ctx, std::int64_t id) -> CommandResult {
                   TRY(store, library_store(ctx.state));
                   return remove_folder(*store, id);
                 });

  dispatcher.add("vfiles_move",
                 args(arg<std::vector<std::int64_t>>("files"), arg<std::vector<std::int64_t>>("folders"),
                      arg<std::optional<std::int64_t>>("folder")),
                 [](CommandContext& ctx, std::vector<std::int64_t> files, std::vector<std::int64_t> folders,
                    std::optional<std::int64_t> folder) -> CommandResult {
                   TRY(store, library_store(ctx.state));
                   return move_items(*store, files, folders, folder);
                 });

  dispatcher.add("vfile_update",
                 args(arg<std::int64_t>("id"), arg<std::string>("name"), arg<std::string>("description"),
                      arg<std::string>("tags")),
                 [](CommandContext& ctx, std::int64_t id, std::string name, std::string description,
                    std::string tags) -> CommandResult {
                   TRY(store, library_store(ctx.state));
                   return update_file(*store, id, name, description, tags);
                 });

  dispatcher.add("vfile_remove", args(arg<std::int64_t>("id")),
                 [](CommandContext& ctx, std::int64_t id) -> CommandResult {
                   TRY(store, library_store(ctx.state));
                   TRY(deleted, store->vfile_delete(id));
                   (void)deleted;
                   // Reached only when the delete went through, as in remove_folder.
                   remove_file_scratch_dir(id);
                   return nullptr;
                 });
}

}  // namespace doskel::app
