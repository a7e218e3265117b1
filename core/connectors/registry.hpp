// Every connector of the process in its fixed order: the five built-in ones,
// then those the last scan of the connector folders loaded. The loaded list
// sits behind a read-write lock, read briefly by every lookup and replaced
// only by the folder scan. Connectors live until the process ends, so a
// reference handed out here stays valid after a later scan. Any thread.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "core/connectors/connector.hpp"

namespace doskel::core::connectors {

using ConnectorRef = std::shared_ptr<const Connector>;

// email, sqlite, postgres, sqlserver, apps, then the loaded connectors.
std::vector<ConnectorRef> all_connectors();
// The first connector whose id is exactly `id` (case counts); none else.
ConnectorRef find_connector(std::string_view id);
// The same walk over another registry's list.
ConnectorRef find_connector(const ConnectorRegistry& registry, std::string_view id);
// The connectors of all_connectors that are SQL connectors, in its order.
std::vector<ConnectorRef> sql_connectors();
// What SQL client the connector `id` of all_connectors is; none when there
// is no such connector.
SqlClient sql_client_of(std::string_view id);
// Puts the connectors of a new scan in place of the old list.
void replace_loaded_connectors(std::vector<ConnectorRef> loaded);

}  // namespace doskel::core::connectors
