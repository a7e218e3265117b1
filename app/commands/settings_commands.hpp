// The commands that read the status and settings views, change one setting
// each (saving the settings file), forget an allowed host, delete every app,
// and count or clear the stored files.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_settings_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
