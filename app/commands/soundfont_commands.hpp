// The commands of the SoundFonts card and of pages that play music:
// `soundfonts_list`, `soundfont_use`, `soundfont_delete`,
// `soundfont_download`, `soundfont_cancel`, `soundfont_add_file`,
// `soundfont_add_url` and `soundfont_current`.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

void register_soundfont_commands(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
