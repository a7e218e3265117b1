// The shared folders of the computer: listing them, sharing one under a
// short name and taking one back. Synchronous: the dispatcher runs them on
// the blocking pool, where the store and the file system may be asked.
#pragma once

namespace doskel::app {

class Dispatcher;

// "get_folders", "add_folder" and "remove_folder".
void register_folder_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
