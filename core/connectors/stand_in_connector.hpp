// What the built-in connectors whose own work is not in this build answer:
// they are listed, described and can be set up, but they offer no tools and
// neither test nor run anything yet.
#pragma once

#include "core/connectors/connector.hpp"

namespace doskel::core::connectors {

inline constexpr const char* kNotAvailableText = "This operation is not available.";

class StandInConnector : public Connector {
 public:
  std::vector<ConnectorTool> tool_specs() const override { return {}; }
  Result<std::string> test_values(const ConnectorValues&) const override { return fail(kNotAvailableText); }
  Result<nlohmann::ordered_json> run_tool_call(const std::string&, const ConnectorValues&,
                                               const nlohmann::json&) const override {
    return fail(kNotAvailableText);
  }
};

}  // namespace doskel::core::connectors
