#include "app/desktop/dialogs/file_dialogs.hpp"

#include <glib.h>

#include <exception>

#include "base/env/home_dir.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app {

namespace {

constexpr const char* kNoDialog = "No file dialog can be shown here.";

std::filesystem::path documents_folder() {
  auto home = home_dir();
  return home ? *home / "Documents" : std::filesystem::path(".");
}

}  // namespace

std::optional<std::filesystem::path> path_from_file_address(const std::string& address) {
  if (!address.starts_with("file:")) return std::nullopt;
  gchar* name = g_filename_from_uri(address.c_str(), nullptr, nullptr);
  if (!name) return std::nullopt;
  std::filesystem::path path(name);
  g_free(name);
  return path;
}

std::string path_display(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

PickedPath pick_path(const FileDialogHooks& dialogs, const DialogRequest& request) {
  if (!dialogs.show) return fail(kNoDialog);
  std::vector<std::string> chosen;
  try {
    chosen = dialogs.show(request);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  if (chosen.empty()) return std::optional<std::filesystem::path>{};
  return path_from_file_address(chosen.front());
}

PickedPath pick_save_path(const FileDialogHooks& dialogs, const std::string& title, const FileFilter& filter,
                          const std::string& suggested_name) {
  return pick_path(dialogs,
                   DialogRequest{DialogMode::SaveFile, title, {filter}, documents_folder(), suggested_name});
}

PickedPath pick_open_path(const FileDialogHooks& dialogs, const std::string& title,
                          const FileFilter& filter) {
  return pick_path(dialogs, DialogRequest{DialogMode::OpenFile, title, {filter}, documents_folder(), ""});
}

}  // namespace doskel::app
