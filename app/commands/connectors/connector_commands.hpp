// The commands of the /connectors card: `get_connectors`, `save_connector`,
// `set_connector_enabled`, `clear_connector` and `test_connector`. Every one
// that changes settings answers the fresh list (connector_views); a test
// answers its success text. Their library, vault and network work runs on
// the blocking pool. Entered passwords never come back in an answer.
#pragma once

namespace doskel::app {

class Dispatcher;

void register_connector_commands(Dispatcher& dispatcher);

}  // namespace doskel::app
