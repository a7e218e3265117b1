// The scan of the connector folders: every "connector.toml" becomes a
// plug-in connector and every "mcp.toml" an MCP server connector, each
// fault of a manifest one problem for the person, and the scan as a whole
// never fails. It runs at start-up, before the settings are read, and when
// the person asks for a rescan.
//
// A connector is built once per (manifest hash, folder source) and kept for
// the life of the process, so a rescan of an unchanged manifest hands back
// the same object and a running MCP server keeps its process. Whether a
// loaded connector may be used is the person's approval of its hash, not
// the scan's business.
//
// Threads: the scan runs on its caller's thread (start-up, or a command's
// pool task) and blocks on the file system. The caches are each locked
// around one lookup or insertion; stopping a dropped MCP server only tries
// its slot and never waits. The loaded list and the problems are replaced
// one after the other under their own locks, never both held.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/connectors/connector_folders.hpp"
#include "app/connectors/mcp/mcp_server_connector.hpp"
#include "core/connectors/plugin/connector.hpp"
#include "core/connectors/registry.hpp"

namespace doskel::app {

// What went wrong with one manifest: its path and a text for the person.
struct ConnectorProblem {
  std::string path;
  std::string error;
  bool operator==(const ConnectorProblem&) const = default;
};

// Connectors built from manifests, by (hash, source). Entries are never
// removed: connectors live until the process ends.
struct ConnectorCaches {
  using Key = std::pair<std::string, PluginSource>;
  std::mutex plugins_lock;
  std::map<Key, std::shared_ptr<const core::connectors::plugin::HttpPluginConnector>> plugins;
  std::mutex mcp_lock;
  std::map<Key, std::shared_ptr<const mcp::McpServerConnector>> mcp;
};

struct ScanOutcome {
  // The accepted plug-ins, then the accepted MCP servers, each in scan order.
  std::vector<core::connectors::ConnectorRef> loaded;
  // The plug-in pass's problems, then the MCP pass's.
  std::vector<ConnectorProblem> problems;
};

// Both passes over `folders` with `caches`; every cached MCP server that
// this scan does not list is stopped when it is idle. Publishes nothing.
ScanOutcome scan_connector_folders(std::span<const ConnectorFolder> folders, ConnectorCaches& caches);

// The process's scan: over `connector_folders()` (or the given folders)
// with the process's caches, then published to the registry and to
// `connector_problems`.
void scan_connector_plugins();
void scan_connector_plugins(std::span<const ConnectorFolder> folders);

// The problems of the last published scan; none before the first.
std::vector<ConnectorProblem> connector_problems();

}  // namespace doskel::app
