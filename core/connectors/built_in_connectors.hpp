// The five connectors that come with the system, for the checks that keep
// a loaded connector from taking one of their ids. Any thread.
#pragma once

#include <vector>

#include "core/connectors/registry.hpp"

namespace doskel::core::connectors {

// Email, SQLite, PostgreSQL, SQL Server, App library: the registry's own
// objects, in its order.
const std::vector<ConnectorRef>& built_in_connector_list();

}  // namespace doskel::core::connectors
