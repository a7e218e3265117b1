// Putting a layout on a task's screen as the start of a fresh conversation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/layout_file/layout_file.hpp"

namespace doskel::app {

struct AppState;

// The "layouts" folder of the data directory.
std::filesystem::path layouts_folder();

// What the conversation records and the person is shown.
struct LayoutTexts {
  std::string request;  // the person's message and the command's "prompt"
  std::string reason;   // why the windows are shown, in the tool results
  std::string closing;  // the assistant's text
  std::string reply;    // shown to the person
  std::string id;       // the synthetic call's id
};

// Starts the task afresh under a new session name and shows the layout as
// one step under the screen lock: window 0 rendered, each extra window
// split, then done. Keeps the layout's name as saved when `keep_name`.
void open_layout_in_task(AppState& state, std::uint64_t task_id, core::layout_file::LayoutRecord record,
                         const LayoutTexts& texts, bool keep_name);

}  // namespace doskel::app
