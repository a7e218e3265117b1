// A local MCP server as a connector: the person's "mcp.toml" gives the
// program, its arguments and environment (with their saved settings filled
// in) and the settings form; the server's tools become the connector's.
//
// The server is started by a warm-up, a test or the first call, and kept
// running while its launch (program, filled arguments and environment)
// stays the same; a changed setting or a dead server starts a new one. One
// start at a time: the client slot's lock is held through a whole start, so
// concurrent warm-ups and calls wait for it and then use what it started.
// Calls themselves run side by side. Every operation may be called from any
// thread; those that start or call the server block their thread (run them
// on the blocking pool).
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/connectors/mcp/mcp_client.hpp"
#include "app/connectors/mcp/mcp_manifest.hpp"
#include "app/platform/runtime/queued_lock.hpp"
#include "core/connectors/connector.hpp"
#include "core/mcp/mcp_tools.hpp"

namespace doskel::app::mcp {

using core::connectors::ConnectorValues;

// A failed start is retried by warm-ups only after this long.
inline constexpr std::chrono::seconds kMcpRetryAfter{60};

// What one start of the server uses.
struct McpLaunch {
  std::string program;  // the manifest's command, never filled
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // by name, then value
  std::filesystem::path working_folder;
  // Equal exactly when program, arguments and environment are.
  std::string key;
};

// Every "{{key}}" of a key in `values` replaced by its value, left to right
// in one pass: a value put in is never searched again, so a saved value that
// holds "{{other}}" reaches the server as written.
std::string mcp_fill_template(std::string_view text, const ConnectorValues& values);

McpLaunch mcp_launch(const McpManifest& manifest, const ConnectorValues& values);

class McpServerConnector final : public core::connectors::Connector {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // `manifest` has passed the folder scan's checks (its guide no longer
  // blank); `info` is its review record. `clock` is for readiness.
  McpServerConnector(
      McpManifest manifest, core::connectors::PluginInfo info,
      Clock clock = [] { return std::chrono::steady_clock::now(); });

  std::string connector_id() const override { return manifest_.id; }
  std::string connector_name() const override { return manifest_.name; }
  std::string connector_description() const override { return manifest_.description; }
  std::string connector_guide() const override { return manifest_.guide; }
  std::vector<core::connectors::ConnectorField> settings_fields() const override { return fields_; }
  // The tools of the last successful start; none before the first.
  std::vector<core::connectors::ConnectorTool> tool_specs() const override;
  std::optional<core::connectors::PluginInfo> plugin_info() const override { return info_; }
  // Why the last start failed, until a start succeeds.
  std::optional<std::string> problem_text() const override;
  // The tool's title and the command line with its templates as written, so
  // no saved value shows on the approval card, then the arguments.
  std::optional<std::string> describe_call(const std::string& tool,
                                           const nlohmann::json& args) const override;
  // Every call passes the person's approval: a server is an outside program.
  bool allowed_without_asking(const ConnectorValues&, const std::string&, core::connectors::ToolAccess,
                              const nlohmann::json&) const override {
    return false;
  }

  // "<name> started and offers <n> tools.", or why it did not start.
  Result<std::string> test_values(const ConnectorValues& values) const override;
  Result<std::string> test_named_connection(const ConnectorValues& values,
                                            const std::string& name) const override;
  // The server's answer for the model, or the error text.
  Result<nlohmann::ordered_json> run_tool_call(const std::string& tool, const ConnectorValues& values,
                                               const nlohmann::json& args) const override;
  // A stop of `place.stop` cancels the request at the server and ends the wait.
  Result<nlohmann::ordered_json> run_tool_call_in(const core::connectors::ToolCallPlace& place,
                                                  const std::string& tool, const ConnectorValues& values,
                                                  const nlohmann::json& args) const override;
  // True once a start has succeeded, and for a minute after a failed one.
  bool is_ready() const override;
  Result<void> warm_up(const ConnectorValues& values) const override;

  // Ends the server when nothing holds the slot right now (a connector the
  // folder scan no longer lists); never waits.
  void stop() const;

 private:
  friend Result<void> mcp_ensure_running(const McpServerConnector& connector, const ConnectorValues& values);

  struct Slot {
    std::string launch_key;
    std::shared_ptr<McpClient> client;
  };
  struct Failure {
    std::optional<std::chrono::steady_clock::time_point> moment;
    std::optional<std::string> error;
  };

  McpManifest manifest_;
  std::vector<core::connectors::ConnectorField> fields_;
  core::connectors::PluginInfo info_;
  Clock clock_;

  mutable QueuedLock<Slot> slot_;
  mutable std::shared_mutex tools_lock_;
  mutable std::vector<core::mcp::McpTool> tools_;
  mutable std::mutex started_lock_;
  mutable bool started_ = false;
  mutable std::mutex failure_lock_;
  mutable Failure failure_;
};

// Makes sure a live server started with the launch these values give is in
// the connector's slot, starting it (and dropping an old one) when not.
Result<void> mcp_ensure_running(const McpServerConnector& connector, const ConnectorValues& values);

}  // namespace doskel::app::mcp
