// The "widget" URL scheme: every generated page on a host of its own
// ("<id>.localhost"), with its security policy and injected head, and the
// fixed scripts and SoundFonts that pages load. Registered in every run,
// secure and CORS-enabled. Main thread only.
#pragma once

namespace doskel::app {

class Shell;

void register_widget_scheme(Shell& shell);

}  // namespace doskel::app
