// The `app_shortcut_create` command: the app on a task's screen gets its
// icon file, made from the picture the person chose. No shortcut file is
// written in this build; the answer says so, or asks where to put one.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_app_shortcut_command(Dispatcher& dispatcher);

}  // namespace doskel::app
