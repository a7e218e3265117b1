// The argument readers that turn a tool or page call (a name and JSON
// arguments) into a checked `SysOp`. Each operation's row (app/agent/tools/ops/)
// names its reader; the pieces they share are here. Nothing here changes
// anything: a failed read answers one error text and leaves no trace.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dispatch/args.hpp"
#include "app/agent/tools/sysop/sysop.hpp"
#include "base/error.hpp"
#include "core/connectors/connector.hpp"
#include "store/store/records/files.hpp"

namespace doskel::app::sysop {

// One call as its reader sees it. The arguments are read through the
// dispatcher's reader; the texts of a bad argument are the operations' own.
struct CallInput {
  std::string_view name;
  ArgReader args;
  std::span<const store::Folder> folders;
  const core::connectors::ConnectorRegistry& connectors;
};

// Relative paths are taken under the home folder, never the process's
// working folder, so a call cannot depend on where the app was started.
std::string expand_home_path(std::string_view text);

Result<std::string> required_string_argument(const nlohmann::json& args, std::string_view key);
std::optional<std::string> optional_string_argument(const nlohmann::json& args, std::string_view key);
Result<std::string> required_string_argument(const ArgReader& args, std::string_view key);
std::optional<std::string> optional_string_argument(const ArgReader& args, std::string_view key);
// Splits at commas, trims, lower-cases; drops empty pieces and repeats.
std::vector<std::string> read_string_list_argument(std::span<const std::string> values);

// `key` is exactly true.
bool flag_argument(const ArgReader& args, std::string_view key);
// "encoding" is "base64".
bool wants_base64(const ArgReader& args);
// Only a non-negative whole JSON number counts; 0 means 1 rather than an
// empty answer.
std::uint32_t read_limit(const ArgReader& args, std::uint32_t fallback, std::uint32_t ceiling);
// "extensions" without leading dots, lower-cased; other items are skipped.
std::vector<std::string> read_extensions(const ArgReader& args);
Result<std::int64_t> read_id(const ArgReader& args);
// The text under `key` trimmed, or empty when it is not a text.
std::string trimmed_argument(const ArgReader& args, std::string_view key);

Result<store::Folder> find_shared_folder(std::span<const store::Folder> folders, std::string_view name);
Result<FolderTarget> resolve_shared_folder(std::span<const store::Folder> folders, std::string_view folder,
                                           std::string_view relative);
// "folder" and "path" of the call, checked against the shared folders; the
// file form refuses the folder's root.
Result<FolderTarget> read_folder_target(const CallInput& in);
Result<FolderTarget> read_file_target(const CallInput& in);
// "<folder>/<path below the root>", or the folder's name for the root.
std::string folder_display_path(const FolderTarget& target);

// An absolute http or https address; the errors are the texts callers pass on.
Result<ParsedUrl> parse_http_url(std::string_view text);

// The readers of the operations with more than a key or two to check.
Result<HttpRequest> read_http_request(const CallInput& in);
Result<OpenUrl> read_open_url(const CallInput& in);
Result<ConvertDatafileToDb> read_convert_datafile_to_db(const CallInput& in);
Result<VfileSave> read_vfile_save(const CallInput& in);
Result<CreatePresentation> read_presentation(const CallInput& in);
Result<InvitesCreate> read_invites_create(const CallInput& in);
Result<ConnectorCall> read_connector_call(const CallInput& in);

struct ConnectorToolHit {
  std::shared_ptr<const core::connectors::Connector> connector;
  core::connectors::ConnectorTool tool;
};
std::optional<ConnectorToolHit> find_connector_for_tool(const core::connectors::ConnectorRegistry& registry,
                                                        std::string_view name);

}  // namespace doskel::app::sysop
