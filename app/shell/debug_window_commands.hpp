// Commands that open the shell's own windows.
#pragma once

namespace doskel::app {

class Shell;

// `open_debug`: brings the debug window ("debug", the page "debug.html")
// to the front, building it when it is not open.
void register_debug_window_commands(Shell& shell);

}  // namespace doskel::app
