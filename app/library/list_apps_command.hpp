// "list_apps": every live app of the person's library, most recently used
// first, each with its whole request chain. The store is read on the
// blocking pool; the call is answered when the read is done.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_list_apps_command(Dispatcher& dispatcher);

}  // namespace doskel::app
