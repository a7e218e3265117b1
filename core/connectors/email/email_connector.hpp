// The Email connector ("email"): the person's mailbox over IMAP and their
// outgoing mail over SMTP. Stateless; any thread.
#pragma once

#include "core/connectors/stand_in_connector.hpp"

namespace doskel::core::connectors {

class EmailConnector final : public StandInConnector {
 public:
  std::string connector_id() const override { return "email"; }
  std::string connector_name() const override { return "Email"; }
  std::string connector_description() const override;
  std::string connector_guide() const override;
  std::vector<ConnectorField> settings_fields() const override;
};

}  // namespace doskel::core::connectors
