// The versions of the app on a task's screen: listing them (with the
// gallery record of an app copied from the public gallery), comparing one
// with the one before, previewing one without changing anything, making an
// older one current again, and stepping back and forward through them.
// app_versions, app_version_restore and app_step run as tasks that hand
// every library and network call to the blocking pool and wait for it.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_version_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
