/*
 * Builds the ordered list of folders that may hold connectors.
 */
#include "app/connectors/connector_folders.hpp"

#include "app/platform/settings/data_dir.hpp"

namespace doskel::app {

std::vector<ConnectorFolder> connector_folders(const std::optional<std::filesystem::path>& data_dir) {
  std::vector<ConnectorFolder> folders{
      {std::filesystem::path(kMachineConnectorFolder), PluginSource::Machine}};
  // Left out without a data directory; neither path is checked for existence here.
  if (data_dir) folders.push_back({*data_dir / "connectors", PluginSource::User});
  return folders;
}

std::vector<ConnectorFolder> connector_folders() { return connector_folders(found_app_data_dir()); }

}  // namespace doskel::app
