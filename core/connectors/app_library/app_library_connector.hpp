// The App library connector ("apps"): the person's library of generated apps
// as a connector, so models and app pages (editors, IDEs built as apps) can
// read apps and save changes as new versions. Its tools run against the
// library the caller's place hands in; its one setting says whether apps
// may change the library. Stateless; any thread.
#pragma once

#include "core/connectors/connector.hpp"

namespace doskel::core {

class AppLibraryConnector final : public connectors::Connector {
 public:
  std::string connector_id() const override { return "apps"; }
  std::string connector_name() const override { return "App library"; }
  std::string connector_description() const override;
  std::string connector_guide() const override;
  std::vector<connectors::ConnectorField> settings_fields() const override;
  std::vector<connectors::ConnectorTool> tool_specs() const override;
  Result<std::string> test_values(const connectors::ConnectorValues& values) const override;
  Result<std::string> test_named_connection(const connectors::ConnectorValues& values,
                                            const std::string& name) const override;
  // Without a place there is no library to run against.
  Result<nlohmann::ordered_json> run_tool_call(const std::string& tool,
                                               const connectors::ConnectorValues& values,
                                               const nlohmann::json& args) const override;
  // Runs against the place's library, which adds apps only when the
  // place's check allows it.
  Result<nlohmann::ordered_json> run_tool_call_in(const connectors::ToolCallPlace& place,
                                                  const std::string& tool,
                                                  const connectors::ConnectorValues& values,
                                                  const nlohmann::json& args) const override;
  std::optional<std::string> describe_call(const std::string& tool,
                                           const nlohmann::json& args) const override;
  // Every tool but one that sends: the `access` setting guards the changes.
  bool allowed_without_asking(const connectors::ConnectorValues& values, const std::string& tool,
                              connectors::ToolAccess access, const nlohmann::json& args) const override;
};

}  // namespace doskel::core
