// Turning a tool or page call (a name and JSON arguments) into a checked
// `SysOp`, and the argument readers it is built from. Nothing here changes
// anything: a failed parse answers one error text and leaves no trace.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/tools/sysop/sysop.hpp"
#include "base/error.hpp"
#include "core/connectors/connector.hpp"
#include "store/store/records/files.hpp"

namespace doskel::app::sysop {

// Relative paths are taken under the home folder, never the process's
// working folder, so a call cannot depend on where the app was started.
std::string expand_home_path(std::string_view text);

Result<std::string> required_string_argument(const nlohmann::json& args, std::string_view key);
std::optional<std::string> optional_string_argument(const nlohmann::json& args, std::string_view key);
// Splits at commas, trims, lower-cases; drops empty pieces and repeats.
std::vector<std::string> read_string_list_argument(std::span<const std::string> values);

Result<store::Folder> find_shared_folder(std::span<const store::Folder> folders, std::string_view name);
Result<FolderTarget> resolve_shared_folder(std::span<const store::Folder> folders, std::string_view folder,
                                           std::string_view relative);
// "<folder>/<path below the root>", or the folder's name for the root.
std::string folder_display_path(const FolderTarget& target);

// An absolute http or https address; the errors are the texts callers pass on.
Result<ParsedUrl> parse_http_url(std::string_view text);

struct ConnectorToolHit {
  std::shared_ptr<const core::connectors::Connector> connector;
  core::connectors::ConnectorTool tool;
};
std::optional<ConnectorToolHit> find_connector_for_tool(const core::connectors::ConnectorRegistry& registry,
                                                        std::string_view name);

Result<SysOp> parse_sysop(
    std::string_view name, const nlohmann::json& args, std::span<const store::Folder> folders,
    const core::connectors::ConnectorRegistry& connectors = core::connectors::empty_connector_registry());

}  // namespace doskel::app::sysop
