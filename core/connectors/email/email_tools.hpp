// The Email connector's tools as offered to the model and to pages, and the
// words that show one call on the person's approval card. Pure; any thread.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/connectors/connector.hpp"

namespace doskel::core::connectors::email {

// All six tools in their order; the connector offers those it serves.
std::vector<ConnectorTool> email_tool_specs();

// The text of the approval card for one call. For `email_send` it is the
// whole message as the model gave it, before any of the send checks: the
// person confirms exactly what was asked, however long.
std::string describe_email_call(const std::string& tool, const nlohmann::json& args);

}  // namespace doskel::core::connectors::email
