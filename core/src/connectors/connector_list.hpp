// The process's connectors in their fixed order, and the one gate every
// connector call, tool list and prompt note passes: whether a connector may
// be used now, with the person's saved settings. The stored states are read
// by the caller and handed in, so nothing here touches the library. The
// list never changes once made; any thread.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/connectors/connector.hpp"

namespace doskel::core::connectors {

class ConnectorList final : public ConnectorRegistry {
 public:
  explicit ConnectorList(std::vector<std::shared_ptr<const Connector>> connectors);

  std::vector<std::shared_ptr<const Connector>> all_connectors() const override { return connectors_; }
  // Approved (loaded connectors only), saved, turned on and complete; else
  // the text that tells the model what to ask the person.
  Result<ConnectorValues> connector_values_for_use(std::span<const store::ConnectorState> states,
                                                   const Connector& connector) const override;
  // The stored rows in order, then each field's default where nothing is
  // stored. Secret rows stay out: they open only with the vault's key.
  Result<ConnectorValues> load_connector_values(std::span<const store::ConnectorState> states,
                                                const Connector& connector) const override;

 private:
  std::vector<std::shared_ptr<const Connector>> connectors_;
};

// The labels of the required fields whose value is absent or blank, in form order.
std::vector<std::string> missing_required_labels(std::span<const ConnectorField> fields,
                                                 const ConnectorValues& values);

// The built-in connectors of this build (the App library), made on first
// use and kept for the life of the process.
const ConnectorRegistry& builtin_connectors();

}  // namespace doskel::core::connectors
