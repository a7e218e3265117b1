// The commands of publishing and of shared page data: where the shared data
// of the app on a task's screen, or of an app by its id, lives; the
// account's key pair for it and other accounts' keys; the space of the app
// on screen, and keeping one on the account server; the account site's
// pages (publish the app on a task's screen, list, take down) and its handle.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_publishing_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
