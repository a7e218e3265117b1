// The system's file dialogs as the commands see them: a seam, so the window
// shows real dialogs and tests answer them without one. A dialog is modal
// and the hook waits until it closes, so callers run on a pool thread, never
// on the main thread, and hold no lock while they wait.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace doskel::app {

struct FileFilter {
  std::string name;                     // shown to the person
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

enum class DialogMode { OpenFile, OpenFiles, SaveFile, Folder };

struct DialogRequest {
  DialogMode mode = DialogMode::OpenFile;
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::filesystem::path> start_folder;  // none: where the system chooses
  std::string suggested_name;                         // save dialogs only
};

// The locations chosen, as the shell names them (addresses such as
// "file:///home/a/x.html"); empty when the person cancelled. A hook that
// cannot show its dialog throws; the caller answers the failure's text.
struct FileDialogHooks {
  std::function<std::vector<std::string>(const DialogRequest&)> show;
};

// What a dialog gave: a path, nothing (cancelled, or a location that is not
// a local file), or the failure's text as the error.
using PickedPath = Result<std::optional<std::filesystem::path>>;

// Open and save dialogs start in "Documents" in the home folder, or "."
// when there is none.
PickedPath pick_save_path(const FileDialogHooks& dialogs, const std::string& title, const FileFilter& filter,
                          const std::string& suggested_name);
PickedPath pick_open_path(const FileDialogHooks& dialogs, const std::string& title, const FileFilter& filter);

// Shows any dialog and keeps the first answer that names a local file.
PickedPath pick_path(const FileDialogHooks& dialogs, const DialogRequest& request);

// The local path a "file:" address names; none for any other address.
std::optional<std::filesystem::path> path_from_file_address(const std::string& address);

// A path as text for the person: bytes that are not UTF-8 become U+FFFD.
std::string path_display(const std::filesystem::path& path);

}  // namespace doskel::app
