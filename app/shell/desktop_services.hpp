// The commands that need the desktop session itself: a notification when a
// turn ends while the person looks elsewhere, and the status-bar labels in
// the person's language.
#pragma once

#include <functional>

namespace doskel::app {

class Shell;
class Tray;

// `tray` answers the status-bar menu once set-up built it, null before.
void register_desktop_services(Shell& shell, std::function<Tray*()> tray);

}  // namespace doskel::app
