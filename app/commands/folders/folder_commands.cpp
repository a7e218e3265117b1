/*
 * Lists, adds and removes the shared folders kept in the library. Each command ends by reading the
 * list again from the store, so its answer shows the state after the change and the front end
 * needs no second call. A failed change returns its error in place of the list.
 */
#include "app/commands/folders/folder_commands.hpp"

#include <sys/stat.h>

#include <string>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/app_state.hpp"
#include "app/state/library_store.hpp"
#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "base/try.hpp"
#include "core/folders/shared_folder_name.hpp"

namespace doskel::app {
namespace {

CommandResult folder_list(store::Store& store) {
  auto list = store::ojson::array();
  for (const auto& folder : store.folders()) list.push_back(store::to_json(folder));
  return list;
}

// A folder, or a link to one: stat follows links.
bool names_a_folder(const std::string& path) {
  // stat fails for a path that is missing or can't be reached. The order of the test matters, as
  // `st_mode` is filled in only on success.
  struct stat details {};
  return ::stat(path.c_str(), &details) == 0 && S_ISDIR(details.st_mode);
}

CommandResult add_folder(AppState& state, const std::string& typed_name, const std::string& typed_path) {
  TRY(lib, library_store(state));
  // The cleaned name is the one that is tested and stored, so typed text that cleans down to
  // nothing is refused.
  const std::string name = core::shared_folder_name(typed_name);
  if (name.empty()) return fail(std::string(core::kNoFolderNameText));
  // The expanded path is what gets checked, stored and named in the error text, so the store never
  // depends on the short form that was typed.
  const std::string path = sysop::expand_home_path(typed_path);
  if (!names_a_folder(path)) return fail(path + " is not a folder.");
  TRY_VOID(lib->add_folder(name, path));
  return folder_list(*lib);
}

}  // namespace

void register_folder_commands(Dispatcher& dispatcher) {
  dispatcher.add("get_folders", [](CommandContext& ctx) -> CommandResult {
    TRY(lib, library_store(ctx.state));
    return folder_list(*lib);
  });
  dispatcher.add("add_folder", args(arg<std::string>("name"), arg<std::string>("path")),
                 [](CommandContext& ctx, std::string name, std::string path) {
                   return add_folder(ctx.state, name, path);
                 });
  dispatcher.add("remove_folder", args(arg<std::string>("name")),
                 [](CommandContext& ctx, std::string name) -> CommandResult {
                   TRY(lib, library_store(ctx.state));
                   TRY_VOID(lib->remove_folder(name));
                   return folder_list(*lib);
                 });
}

}  // namespace doskel::app
