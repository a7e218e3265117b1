// Every command the shell itself registers: those whose body works on its
// windows and web views, and, in a driven run, the test commands.
#pragma once

namespace doskel::app {

class Shell;

void register_shell_commands(Shell& shell);

}  // namespace doskel::app
