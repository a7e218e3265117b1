// A stand-in registry holding one connector with fixed tools and no settings
// fields; every read of its values succeeds with none, so its tools are
// always ready.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/connectors/connector.hpp"

namespace doskel::app::testing {

class FixedConnector final : public core::connectors::Connector {
 public:
  FixedConnector(std::string id, std::string name, std::vector<core::connectors::ConnectorTool> tools,
                 std::string guide)
      : id_(std::move(id)), name_(std::move(name)), tools_(std::move(tools)), guide_(std::move(guide)) {}
  std::string connector_id() const override { return id_; }
  std::string connector_name() const override { return name_; }
  std::string connector_guide() const override { return guide_; }
  std::string connector_description() const override { return {}; }
  Result<std::string> test_values(const core::connectors::ConnectorValues&) const override {
    return std::string();
  }
  Result<nlohmann::ordered_json> run_tool_call(const std::string&, const core::connectors::ConnectorValues&,
                                               const nlohmann::json&) const override {
    return fail("not run");
  }
  std::vector<core::connectors::ConnectorField> settings_fields() const override { return {}; }
  std::vector<core::connectors::ConnectorTool> tool_specs() const override { return tools_; }

 private:
  std::string id_;
  std::string name_;
  std::vector<core::connectors::ConnectorTool> tools_;
  std::string guide_;
};

class OneConnectorRegistry final : public core::connectors::ConnectorRegistry {
 public:
  OneConnectorRegistry(std::string id, std::string name,
                       std::vector<core::connectors::ConnectorTool> tools = {}, std::string guide = "")
      : connector_(std::make_shared<FixedConnector>(std::move(id), std::move(name), std::move(tools),
                                                    std::move(guide))) {}
  std::vector<std::shared_ptr<const core::connectors::Connector>> all_connectors() const override {
    return {connector_};
  }
  Result<core::connectors::ConnectorValues> connector_values_for_use(
      std::span<const store::ConnectorState>, const core::connectors::Connector&) const override {
    return core::connectors::ConnectorValues{};
  }
  Result<core::connectors::ConnectorValues> load_connector_values(
      std::span<const store::ConnectorState>, const core::connectors::Connector&) const override {
    return core::connectors::ConnectorValues{};
  }

 private:
  std::shared_ptr<const FixedConnector> connector_;
};

}  // namespace doskel::app::testing
