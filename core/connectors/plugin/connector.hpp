// A compiled plug-in manifest behaving as a connector: identity, form and
// tools come from the record, and every tool call (and the connection test)
// is exactly one HTTP request to one of the connector's allowed hosts, over
// https (plain http only for this computer). Nothing is stored: each call
// stands alone, so any number may run at once from any threads. Every error
// text after the tool lookup has the saved passwords hidden.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/connectors/connector.hpp"
#include "core/connectors/plugin/compile.hpp"
#include "core/connectors/plugin/http_client.hpp"

namespace doskel::core::connectors::plugin {

class HttpPluginConnector final : public Connector {
 public:
  // Without a client the process's `plugin_http_client` is used; tests pass
  // their own.
  explicit HttpPluginConnector(std::shared_ptr<const PluginConnector> record,
                               std::shared_ptr<const PluginHttpClient> client = nullptr);

  std::string connector_id() const override { return record_->id; }
  std::string connector_name() const override { return record_->name; }
  std::string connector_description() const override { return record_->description; }
  std::string connector_guide() const override { return record_->guide; }
  std::vector<ConnectorField> settings_fields() const override;
  std::vector<ConnectorTool> tool_specs() const override;
  std::optional<PluginInfo> plugin_info() const override { return record_->info; }
  std::optional<std::string> describe_call(const std::string& tool,
                                           const nlohmann::json& args) const override;

  // Run on the calling thread until the answer is in.
  Result<std::string> test_values(const ConnectorValues& values) const override;
  Result<nlohmann::ordered_json> run_tool_call(const std::string& tool, const ConnectorValues& values,
                                               const nlohmann::json& args) const override;
  // The request is abandoned as soon as `place.stop` is requested.
  Result<nlohmann::ordered_json> run_tool_call_in(const ToolCallPlace& place, const std::string& tool,
                                                  const ConnectorValues& values,
                                                  const nlohmann::json& args) const override;

  const PluginConnector& record() const { return *record_; }

 private:
  const PluginHttpClient& client() const;

  std::shared_ptr<const PluginConnector> record_;
  std::shared_ptr<const PluginHttpClient> client_;
};

// The body of `run_tool_call`: the arguments checked against the tool's
// parameters, then its request made.
Result<nlohmann::json> plugin_call_tool(const PluginConnector& connector, const PluginHttpClient& client,
                                        const std::string& tool, const ConnectorValues& values,
                                        const nlohmann::json& args, std::stop_token stop = {});

// One request rendered, checked against the allowed hosts, sent and its
// answer turned into a JSON object.
Result<nlohmann::json> plugin_http_request(const PluginConnector& connector, const PluginHttpClient& client,
                                           const PluginRequest& request, const nlohmann::json& args,
                                           const ConnectorValues& values, const TemplateContext& context,
                                           std::stop_token stop = {});

// Every saved password of at least 4 bytes replaced by "•••".
std::string hide_secret_values(std::string text, std::span<const PluginField> fields,
                               const ConnectorValues& values);

// At most 300 printable characters of an error answer, trimmed.
std::string answer_excerpt(std::string_view text);

}  // namespace doskel::core::connectors::plugin
