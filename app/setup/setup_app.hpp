// The start-up sequence that runs once on the main thread when the shell's
// event loop is ready: settings, the library's place and store, the shared
// state, the main window, the desktop widgets, the status-bar menu, the
// single-instance listener and the first window the person sees.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "app/platform/launch/app_launch_listener.hpp"
#include "app/platform/settings/library_place.hpp"
#include "app/setup/setup_host.hpp"
#include "base/error.hpp"

namespace doskel::app {

// What the run keeps from its start. The listener's thread calls the host,
// so the host must outlive it: keep this as long as the host.
struct SetupRun {
  LibraryPlace place;
  std::unique_ptr<AppLaunchListener> listener;  // none when it could not start
};

// `args` are the program's arguments after its name. An error stops the
// start; its text has already gone to standard error and to the host.
Result<SetupRun> setup_app(SetupHost& host, std::span<const std::string> args);

TrayMenu tray_menu();
// A click on a status-bar menu item, by its id.
void tray_menu_event(SetupHost& host, std::string_view item_id);

// On the main thread: opens the app a second start handed over.
void open_launched_app(SetupHost& host, std::int64_t app_id);

}  // namespace doskel::app
