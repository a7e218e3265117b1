// The front end's answer to a snapshot request of the model's export tools.
#pragma once

namespace doskel::app {

class Dispatcher;

// "snapshot_taken".
void register_snapshot_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
