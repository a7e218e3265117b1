// Arranging the stored files as in a file explorer: vfolder_create,
// vfolder_rename, vfolder_remove, vfiles_move, vfile_update and
// vfile_remove. The store keeps the tree's rules; these trim what the person
// typed, turn the store's answers into the explorer's replies and clear the
// scratch copies of files that leave the library.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace doskel::app {

class Dispatcher;

// "A, a,,b" → ["a", "b"]: pieces at commas, trimmed, lower-cased, empty
// and repeated ones dropped, in the order first given.
std::vector<std::string> parse_tags_text(std::string_view text);

void register_vfolder_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
