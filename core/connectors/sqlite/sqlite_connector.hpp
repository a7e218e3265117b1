// The SQLite connector ("sqlite"): the person's SQLite files, listed in its
// `paths` setting, read and changed through the three SQL tools. Its
// settings form ends with the privacy fields, which decide what the model
// sees of its results. Stateless; any thread; tests and calls block.
#pragma once

#include "core/connectors/connector.hpp"

namespace doskel::core::connectors {

class SqliteConnector final : public Connector {
 public:
  std::string connector_id() const override { return "sqlite"; }
  std::string connector_name() const override { return "SQLite"; }
  std::string connector_description() const override;
  std::string connector_guide() const override;
  std::vector<ConnectorField> settings_fields() const override;
  std::vector<ConnectorTool> tool_specs() const override;
  ConnectorCapabilities capabilities() const override;
  void normalize_values(ConnectorValues& values) const override;
  Result<std::string> test_values(const ConnectorValues& values) const override;
  Result<nlohmann::ordered_json> run_tool_call(const std::string& tool, const ConnectorValues& values,
                                               const nlohmann::json& args) const override;
  std::optional<std::string> describe_call(const std::string& tool,
                                           const nlohmann::json& args) const override;
  // Any call on a database of attached spreadsheets, and reads of the
  // person's own databases.
  bool allowed_without_asking(const ConnectorValues& values, const std::string& tool, ToolAccess access,
                              const nlohmann::json& args) const override;
};

}  // namespace doskel::core::connectors
