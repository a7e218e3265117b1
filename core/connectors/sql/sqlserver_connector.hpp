// The SQL Server connector ("sqlserver"). Its settings form ends with the privacy
// fields, which decide what the model sees of its results. Stateless; any
// thread.
#pragma once

#include "core/connectors/stand_in_connector.hpp"

namespace doskel::core::connectors {

class SqlServerConnector final : public StandInConnector {
 public:
  std::string connector_id() const override { return "sqlserver"; }
  std::string connector_name() const override { return "SQL Server"; }
  std::string connector_description() const override;
  std::string connector_guide() const override;
  std::vector<ConnectorField> settings_fields() const override;
  ConnectorCapabilities capabilities() const override;
};

}  // namespace doskel::core::connectors
