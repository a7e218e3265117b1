// The desktop shell: GTK windows with WebKit views showing the front end.
#pragma once

namespace doskel::app {

// Builds the shell and runs the GTK main loop until the person quits.
int run_shell(int argc, char** argv);

}  // namespace doskel::app
