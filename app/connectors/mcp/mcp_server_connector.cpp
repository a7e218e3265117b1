/*
 * Runs the manifest's program on demand and passes tool calls to it. Tests, warm-ups and calls all
 * go through mcp_ensure_running, which works out the launch from the saved values and keeps the
 * client in the slot or starts another. It then publishes the tool list, the started flag and the
 * failure record, each under a lock of its own, so these can be read while a long start still
 * holds the slot. Those locks are taken while the slot is held, so code holding one of them must
 * not wait for the slot.
 */
#include "app/connectors/mcp/mcp_server_connector.hpp"

#include <algorithm>

#include "base/env/home_dir.hpp"
#include "base/try.hpp"

namespace doskel::app::mcp {

using nlohmann::json;

// With `token` saved as "ab", "--key={{token}}" becomes "--key=ab". A name without a saved value
// stays in the text as written, braces included.
std::string mcp_fill_template(std::string_view text, const ConnectorValues& values) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    if (text.substr(at, 2) == "{{") {
      const std::size_t close = text.find("}}", at + 2);
      if (close != std::string_view::npos) {
        const auto value = values.find(std::string(text.substr(at + 2, close - at - 2)));
        if (value != values.end()) {
          out += value->second;
          at = close + 2;
          continue;
        }
      }
    }
    // Moving on by one character, not past the braces, lets a template start at the second brace:
    // "{{{token}}" gives "{ab".
    out += text[at++];
  }
  return out;
}

McpLaunch mcp_launch(const McpManifest& manifest, const ConnectorValues& values) {
  McpLaunch launch;
  launch.program = manifest.command;
  for (const auto& arg : manifest.args) launch.args.push_back(mcp_fill_template(arg, values));
  for (const auto& [name, value] : manifest.env)
    launch.env.emplace_back(name, mcp_fill_template(value, values));
  // The list goes into the key below, so a fixed order keeps equal settings from looking like a
  // new launch.
  std::sort(launch.env.begin(), launch.env.end());
  launch.working_folder = home_dir_or_dot();
  // JSON keeps every text's bounds, so no two different launches share a key.
  launch.key =
      json{launch.program, launch.args, launch.env}.dump(-1, ' ', false, json::error_handler_t::replace);
  return launch;
}

// fields_ is built from the member manifest_, since the parameter has been moved from by then;
// this relies on manifest_ being declared before fields_.
McpServerConnector::McpServerConnector(McpManifest manifest, core::connectors::PluginInfo info, Clock clock)
    : manifest_(std::move(manifest)),
      fields_(mcp_settings_fields(manifest_)),
      info_(std::move(info)),
      clock_(std::move(clock)) {}

std::vector<core::connectors::ConnectorTool> McpServerConnector::tool_specs() const {
  std::shared_lock hold(tools_lock_);
  std::vector<core::connectors::ConnectorTool> specs;
  for (const auto& tool : tools_) specs.push_back(tool.connector_tool());
  return specs;
}

std::optional<std::string> McpServerConnector::problem_text() const {
  std::lock_guard hold(failure_lock_);
  if (!failure_.error) return std::nullopt;
  const std::string& error = *failure_.error;
  // Only the first line is quoted, as an error can carry the server's own output on the lines
  // after it. Without a line break, find gives npos and the whole text is taken.
  return "it could not be started (" + error.substr(0, error.find('\n')) +
         "). Tell the user to check it with /connectors.";
}

std::optional<std::string> McpServerConnector::describe_call(const std::string& tool,
                                                             const json& args) const {
  // A tool missing from the list is shown under the name it was called by.
  std::string label = tool;
  {
    std::shared_lock hold(tools_lock_);
    const auto known = std::ranges::find(tools_, tool, &core::mcp::McpTool::name);
    if (known != tools_.end()) label = known->title;
  }
  std::string text = label + "\nvia the " + manifest_.name + " program: " + info_.command + "\n\n";
  // The replace handler matters: by default dump throws on text that is not valid UTF-8.
  if (args.is_object() && !args.empty()) text += args.dump(2, ' ', false, json::error_handler_t::replace);
  return text;
}

// The slot stays locked from the test to the last line, so a second caller finds either the
// finished client or an empty slot, never a start half done.
Result<void> mcp_ensure_running(const McpServerConnector& connector, const ConnectorValues& values) {
  const McpLaunch launch = mcp_launch(connector.manifest_, values);
  auto slot = connector.slot_.lock();
  if (slot->client && slot->client->alive() && slot->launch_key == launch.key) return {};
  // A call still using the old server keeps it until the call ends.
  slot->client.reset();
  // Cleared before the start, so a failure leaves an empty slot and the next caller tries again.
  slot->launch_key.clear();

  auto started = mcp_start_server(connector.manifest_.id,
                                  {launch.program, launch.args, launch.env, launch.working_folder});
  if (!started) {
    std::lock_guard hold(connector.failure_lock_);
    // The tool list is left alone, so the tools of an earlier successful start stay listed.
    connector.failure_ = {connector.clock_(), started.error().message};
    return std::unexpected(started.error());
  }
  {
    std::unique_lock hold(connector.tools_lock_);
    connector.tools_ = std::move(started->tools);
  }
  {
    std::lock_guard hold(connector.started_lock_);
    connector.started_ = true;
  }
  {
    std::lock_guard hold(connector.failure_lock_);
    // The moment stays behind; is_ready looks at the error first, so an old moment alone counts
    // for nothing.
    connector.failure_.error.reset();
  }
  slot->launch_key = launch.key;
  slot->client = std::move(started->client);
  return {};
}

// A test works on the real slot: values that give another launch replace the running server, and
// the tested one stays.
Result<std::string> McpServerConnector::test_values(const ConnectorValues& values) const {
  TRY_VOID(mcp_ensure_running(*this, values));
  std::size_t count = 0;
  {
    std::shared_lock hold(tools_lock_);
    count = tools_.size();
  }
  return manifest_.name + " started and offers " + std::to_string(count) + " tools.";
}

// The name is not needed, since the values alone decide the launch.
Result<std::string> McpServerConnector::test_named_connection(const ConnectorValues& values,
                                                              const std::string&) const {
  return test_values(values);
}

Result<nlohmann::ordered_json> McpServerConnector::run_tool_call(const std::string& tool,
                                                                 const ConnectorValues& values,
                                                                 const json& args) const {
  return run_tool_call_in(core::connectors::ToolCallPlace{}, tool, values, args);
}

Result<nlohmann::ordered_json> McpServerConnector::run_tool_call_in(
    const core::connectors::ToolCallPlace& place, const std::string& tool, const ConnectorValues& values,
    const json& args) const {
  // Looked at before the start, which takes no stop token and could block for long.
  if (place.stop.stop_requested()) return std::unexpected(Error::cancelled());
  TRY_VOID(mcp_ensure_running(*this, values));
  // Copied out under the lock, because another start may replace the list once it is released.
  std::optional<std::string> mcp_name;
  {
    std::shared_lock hold(tools_lock_);
    const auto known = std::ranges::find(tools_, tool, &core::mcp::McpTool::name);
    if (known != tools_.end()) mcp_name = known->mcp_name;
  }
  if (!mcp_name) return fail("Unknown tool `" + tool + "`.");
  std::shared_ptr<McpClient> client;
  {
    auto slot = slot_.lock();
    // Holding a share of the client lets the slot go before the request, so calls run side by side
    // and a restart meanwhile does not end the server under this one.
    client = slot->client;
  }
  // stop() may have emptied the slot since the check above.
  if (!client) return fail("The MCP server is not running.");
  // Arguments that are not an object, null for one, are sent as `{}`.
  TRY(answer, mcp_call_tool(*client, *mcp_name, args.is_object() ? args : json::object(), place.stop));
  return nlohmann::ordered_json(std::move(answer));
}

bool McpServerConnector::is_ready() const {
  {
    std::lock_guard hold(started_lock_);
    if (started_) return true;
  }
  std::lock_guard hold(failure_lock_);
  // The comparison is strict: 59 seconds after a failure this is still true, at 60 it is false.
  return failure_.error && failure_.moment && clock_() - *failure_.moment < kMcpRetryAfter;
}

Result<void> McpServerConnector::warm_up(const ConnectorValues& values) const {
  return mcp_ensure_running(*this, values);
}

// A busy slot is left as it is. Otherwise only the slot's share is dropped, so a call in progress
// keeps the server until it returns.
void McpServerConnector::stop() const {
  if (auto slot = slot_.try_lock()) {
    (*slot)->client.reset();
    (*slot)->launch_key.clear();
  }
}

}  // namespace doskel::app::mcp
