// The system's file dialogs as the commands see them: a seam, so the window
// shows real dialogs and tests answer them without one.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace doskel::app {

struct FileFilter {
  std::string name;                     // shown to the person
  std::vector<std::string> extensions;  // without the dot
};

// Each answers the chosen path, or none when the person cancelled. Called
// off the main thread; the call waits until the dialog closes.
struct FileDialogHooks {
  std::function<std::optional<std::filesystem::path>(const std::string& title, const FileFilter& filter)>
      pick_open_path;
  std::function<std::optional<std::filesystem::path>(const std::string& title, const FileFilter& filter,
                                                     const std::string& suggested_name)>
      pick_save_path;
};

}  // namespace doskel::app
