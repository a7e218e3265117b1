#include "core/connectors/connector.hpp"

namespace doskel::core::connectors {
namespace {

class EmptyRegistry final : public ConnectorRegistry {
 public:
  std::vector<std::shared_ptr<const Connector>> all_connectors() const override { return {}; }
  Result<ConnectorValues> connector_values_for_use(std::span<const store::ConnectorState>,
                                                   const Connector& connector) const override {
    return fail("The " + connector.connector_name() +
                " connector is not set up. Ask the user to type /connectors to configure it.");
  }
  Result<ConnectorValues> load_connector_values(std::span<const store::ConnectorState>,
                                                const Connector&) const override {
    return ConnectorValues{};
  }
};

}  // namespace

const ConnectorRegistry& empty_connector_registry() {
  static const EmptyRegistry registry;
  return registry;
}

}  // namespace doskel::core::connectors
