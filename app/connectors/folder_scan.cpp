#include "app/connectors/folder_scan.hpp"

#include <optional>
#include <shared_mutex>

#include "app/connectors/manifest_file.hpp"
#include "app/connectors/mcp/mcp_manifest_check.hpp"
#include "core/connectors/built_in_connectors.hpp"

namespace doskel::app {
namespace fs = std::filesystem;

using core::connectors::ConnectorRef;
using core::connectors::PluginInfo;
using core::connectors::plugin::HttpPluginConnector;
using mcp::McpServerConnector;

namespace {

struct Accepted {
  std::vector<ConnectorRef> connectors;
  std::vector<ConnectorProblem> problems;

  // The path of the first accepted connector with that id.
  std::optional<std::string> provided_by(const std::string& id) const {
    for (const auto& connector : connectors)
      if (connector->connector_id() == id) return connector->plugin_info().value_or(PluginInfo{}).path;
    return std::nullopt;
  }
};

bool is_built_in_id(const std::string& id) {
  for (const auto& connector : core::connectors::built_in_connector_list())
    if (connector->connector_id() == id) return true;
  return false;
}

template <typename T>
std::shared_ptr<const T> cached(std::mutex& lock,
                                const std::map<ConnectorCaches::Key, std::shared_ptr<const T>>& map,
                                const ConnectorCaches::Key& key) {
  std::lock_guard hold(lock);
  const auto found = map.find(key);
  return found == map.end() ? nullptr : found->second;
}

template <typename T>
std::shared_ptr<const T> keep(std::mutex& lock, std::map<ConnectorCaches::Key, std::shared_ptr<const T>>& map,
                              const ConnectorCaches::Key& key, std::shared_ptr<const T> built) {
  std::lock_guard hold(lock);
  // A scan running beside this one may have built it first: one object per key.
  return map.emplace(key, std::move(built)).first->second;
}

Result<std::shared_ptr<const HttpPluginConnector>> plugin_connector(const ManifestFile& file,
                                                                    PluginSource source,
                                                                    ConnectorCaches& caches) {
  const ConnectorCaches::Key key{file.hash, source};
  if (auto found = cached(caches.plugins_lock, caches.plugins, key)) return found;
  auto record = core::connectors::plugin::compile_plugin_manifest(file.text, file.hash, source, file.path);
  if (!record) return std::unexpected(std::move(record.error()));
  auto built = std::make_shared<const HttpPluginConnector>(
      std::make_shared<const core::connectors::plugin::PluginConnector>(std::move(*record)));
  return keep(caches.plugins_lock, caches.plugins, key, std::move(built));
}

Result<std::shared_ptr<const McpServerConnector>> mcp_connector(const ManifestFile& file, PluginSource source,
                                                                ConnectorCaches& caches) {
  const ConnectorCaches::Key key{file.hash, source};
  if (auto found = cached(caches.mcp_lock, caches.mcp, key)) return found;
  auto read = mcp::read_mcp_manifest(file.text);
  if (!read) return fail("mcp.toml: " + read.error().message);
  auto manifest = mcp::check_mcp_manifest(std::move(*read));
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  PluginInfo info;
  info.source = std::string(core::connectors::plugin::plugin_source_text(source));
  info.publisher = manifest->publisher;
  info.version = manifest->version;
  info.command = mcp::mcp_review_command(*manifest);
  info.hash = file.hash;
  info.path = display_path(file.path);
  auto built = std::make_shared<const McpServerConnector>(std::move(*manifest), std::move(info));
  return keep(caches.mcp_lock, caches.mcp, key, std::move(built));
}

void plugin_pass(std::span<const ConnectorFolder> folders, ConnectorCaches& caches, Accepted& pass) {
  for (const auto& folder : folders) {
    for (const auto& subfolder : connector_subfolders(folder.path)) {
      auto file = read_manifest_file(subfolder, kPluginManifest);
      if (!file) continue;
      const std::string path = display_path(subfolder / kPluginManifest.file_name);
      auto connector =
          *file ? plugin_connector(**file, folder.source, caches) : std::unexpected(std::move(file->error()));
      if (!connector) {
        pass.problems.push_back({path, connector.error().message});
        continue;
      }
      const std::string id = (*connector)->connector_id();
      if (is_built_in_id(id)) {
        pass.problems.push_back({path, "`" + id + "` is the id of a built-in connector."});
      } else if (auto first = pass.provided_by(id)) {
        pass.problems.push_back({path, "`" + id + "` is already provided by " + *first + "."});
      } else {
        pass.connectors.push_back(std::move(*connector));
      }
    }
  }
}

void mcp_pass(std::span<const ConnectorFolder> folders, ConnectorCaches& caches, const Accepted& plugins,
              Accepted& pass) {
  for (const auto& folder : folders) {
    for (const auto& subfolder : connector_subfolders(folder.path)) {
      auto file = read_manifest_file(subfolder, kMcpManifest);
      if (!file) continue;
      const std::string path = display_path(subfolder / kMcpManifest.file_name);
      auto connector =
          *file ? mcp_connector(**file, folder.source, caches) : std::unexpected(std::move(file->error()));
      if (!connector) {
        pass.problems.push_back({path, connector.error().message});
        continue;
      }
      const std::string id = (*connector)->connector_id();
      if (is_built_in_id(id) || plugins.provided_by(id)) {
        pass.problems.push_back({path, "`" + id + "` is the id of another connector."});
      } else if (auto first = pass.provided_by(id)) {
        pass.problems.push_back({path, "`" + id + "` is already provided by " + *first + "."});
      } else {
        pass.connectors.push_back(std::move(*connector));
      }
    }
  }
}

// An edited or removed "mcp.toml" leaves its old connector in the cache;
// its server has no one left to serve.
void stop_dropped_servers(ConnectorCaches& caches, const std::vector<ConnectorRef>& listed) {
  std::lock_guard hold(caches.mcp_lock);
  for (const auto& [key, connector] : caches.mcp) {
    bool still_listed = false;
    for (const auto& kept : listed) still_listed = still_listed || kept.get() == connector.get();
    if (!still_listed) connector->stop();
  }
}

ConnectorCaches& process_caches() {
  static ConnectorCaches caches;
  return caches;
}

struct ProblemList {
  std::shared_mutex lock;
  std::vector<ConnectorProblem> problems;
};

ProblemList& problem_list() {
  static ProblemList list;
  return list;
}

}  // namespace

ScanOutcome scan_connector_folders(std::span<const ConnectorFolder> folders, ConnectorCaches& caches) {
  Accepted plugins;
  plugin_pass(folders, caches, plugins);
  Accepted servers;
  mcp_pass(folders, caches, plugins, servers);
  stop_dropped_servers(caches, servers.connectors);

  ScanOutcome outcome;
  outcome.loaded = std::move(plugins.connectors);
  outcome.loaded.insert(outcome.loaded.end(), servers.connectors.begin(), servers.connectors.end());
  outcome.problems = std::move(plugins.problems);
  outcome.problems.insert(outcome.problems.end(), servers.problems.begin(), servers.problems.end());
  return outcome;
}

void scan_connector_plugins(std::span<const ConnectorFolder> folders) {
  ScanOutcome outcome = scan_connector_folders(folders, process_caches());
  core::connectors::replace_loaded_connectors(std::move(outcome.loaded));
  ProblemList& list = problem_list();
  std::unique_lock hold(list.lock);
  list.problems = std::move(outcome.problems);
}

void scan_connector_plugins() {
  const std::vector<ConnectorFolder> folders = connector_folders();
  scan_connector_plugins(folders);
}

std::vector<ConnectorProblem> connector_problems() {
  ProblemList& list = problem_list();
  std::shared_lock hold(list.lock);
  return list.problems;
}

}  // namespace doskel::app
