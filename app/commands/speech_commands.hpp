// The commands of listening models and voices: `voices_status`, the voices
// of the voice model in use, `voices_say`, a text said by one of them,
// `speech_transcribe`, a page's recording as text, and the Speech card's:
// the list, choosing, deleting, downloading and adding models and voices,
// and the offer of a listening model to a page.
#pragma once

#include "app/desktop/dialogs/file_dialogs.hpp"

namespace doskel::app {

class Dispatcher;

void register_speech_commands(Dispatcher& dispatcher, FileDialogHooks dialogs);

}  // namespace doskel::app
