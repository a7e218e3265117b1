// The commands of the connectors screen that deal with loaded connectors:
// `rescan_connectors` (scan the folders again), `approve_connector_plugin`
// (the person's approval of the manifest they reviewed; both answer the
// fresh connector list), `get_connector_problems` (what went wrong in the
// last scan) and `connectors_folder` (the person's own folder, created and
// shown in the file viewer on request). Each runs on a pool thread.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_connector_review_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
