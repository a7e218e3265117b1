// Where the person's and the machine's connectors live: each connector is a
// subfolder of one of these, holding a "connector.toml" or an "mcp.toml".
// The machine-wide folder comes first, so what an administrator installs
// wins over a person's connector of the same id. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/connectors/plugin/compile.hpp"

namespace doskel::app {

using core::connectors::plugin::PluginSource;

// Writable only by root on a usual system.
inline constexpr std::string_view kMachineConnectorFolder = "/etc/xdg/doskel/connectors";

struct ConnectorFolder {
  std::filesystem::path path;
  PluginSource source = PluginSource::User;
};

// The machine-wide folder, then "connectors" in `data_dir` when there is one.
std::vector<ConnectorFolder> connector_folders(const std::optional<std::filesystem::path>& data_dir);
// The same over the data directory as found now; with none (no BRISEL_HOME
// and no application-data folder) only the machine-wide folder.
std::vector<ConnectorFolder> connector_folders();

}  // namespace doskel::app
