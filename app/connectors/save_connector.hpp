// Saving what the person entered for a connector: checked and merged
// (entered_values), secrets sealed with the vault under "<id>/<key>", the
// rows written in one library transaction, then the enabled flag. The
// state cache is emptied after every write, failed or not. Blocking; a
// pool thread.
#pragma once

#include <string>

#include "app/connectors/entered_values.hpp"
#include "base/error.hpp"

namespace doskel::app {

Result<void> save_connector_values(AppState& state, const std::string& id, const EnteredValues& entered,
                                   bool enabled);

// `text` with every secret of `values` of 4 bytes or more shown as "•••",
// so that no error text carries a password.
std::string hide_secrets(std::string text, const core::connectors::Connector& connector,
                         const core::connectors::ConnectorValues& values);

}  // namespace doskel::app
