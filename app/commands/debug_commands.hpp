// Commands of the debug window: the backlog of debug events, emptying it,
// and peeking at the current turn from the main window.
#pragma once

namespace doskel::app {

class Dispatcher;
class DebugRecorder;

// `recorder`: the recorder the commands serve; null means the process's
// attached recorder, looked up at each call (none attached: an empty
// backlog).
void register_debug_commands(Dispatcher& dispatcher, DebugRecorder* recorder = nullptr);

}  // namespace doskel::app
