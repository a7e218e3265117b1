#include "app/commands/connectors/review_commands.hpp"

#include <gio/gio.h>

#include <filesystem>
#include <system_error>

#include "app/connectors/connector_views.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/connectors/connector_folders.hpp"
#include "app/connectors/folder_scan.hpp"
#include "app/connectors/manifest_file.hpp"
#include "app/connectors/plugin_approval.hpp"
#include "app/platform/launch/link_opener.hpp"
#include "base/try.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

CommandResult rescan_connectors(CommandContext& ctx) {
  scan_connector_plugins();
  return to_json(list_connector_views(ctx.state));
}

CommandResult approve_connector_plugin(CommandContext& ctx, std::string id, std::string hash) {
  TRY_VOID(approve_loaded_connector(ctx.state, id, hash));
  return to_json(list_connector_views(ctx.state));
}

CommandResult connector_problems_answer(CommandContext&) {
  nlohmann::ordered_json problems = nlohmann::ordered_json::array();
  for (const ConnectorProblem& problem : connector_problems())
    problems.push_back({{"path", problem.path}, {"error", problem.error}});
  return problems;
}

Result<void> open_folder(const fs::path& folder) {
  gchar* address = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  if (!address) return fail("Could not open the file: the path cannot be written as an address");
  const std::string uri(address);
  g_free(address);
  return open_with_default_app(uri);
}

CommandResult connectors_folder(CommandContext&, bool open) {
  std::optional<fs::path> own;
  for (const ConnectorFolder& folder : connector_folders())
    if (folder.source == PluginSource::User) own = folder.path;
  if (!own) return fail("Could not find a folder for your own plugins.");
  if (open) {
    std::error_code error;
    fs::create_directories(*own, error);
    if (error) return fail("Could not create " + display_path(*own) + ": " + error.message());
    TRY_VOID(open_folder(*own));
  }
  return nlohmann::ordered_json(display_path(*own));
}

}  // namespace

void register_connector_review_commands(Dispatcher& dispatcher) {
  dispatcher.add("rescan_connectors", rescan_connectors);
  dispatcher.add("approve_connector_plugin", args(arg<std::string>("id"), arg<std::string>("hash")),
                 approve_connector_plugin);
  dispatcher.add("get_connector_problems", connector_problems_answer);
  dispatcher.add("connectors_folder", args(arg<bool>("open")), connectors_folder);
}

}  // namespace doskel::app
