// What carrying out one approved system operation reaches: the executors
// (each operation's row in app/agent/tools/ops/ names its own) trust the
// operation, since paths, limits and names were checked when it was built
// and the person already approved it.
#pragma once

#include <functional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "app/agent/tools/exec/database_tools.hpp"
#include "app/agent/tools/exec/exec_support.hpp"
#include "app/agent/tools/exec/vfile_tools.hpp"
#include "app/agent/tools/exec/web_request.hpp"
#include "app/agent/tools/sysop/sysop.hpp"
#include "base/error.hpp"

namespace doskel::app {
struct AppState;
class Runtime;
class MediaGrantMarks;
}  // namespace doskel::app

namespace doskel::store {
class Store;
}

namespace doskel::app::tools {

// What the executor reaches. A neighbour left empty makes the operations
// that need it answer that they are not available, never a silent success.
struct ExecServices {
  AppState* state = nullptr;
  // Its blocking pool runs the file and shell work; none: run in place.
  Runtime* runtime = nullptr;
  store::Store* store = nullptr;
  WebClient* web = nullptr;
  MediaGrantMarks* media_marks = nullptr;  // none: the process's own
  const core::connectors::ConnectorRegistry* connectors = nullptr;
  // Runs one tool of a connector found again by its id.
  std::function<Result<ojson>(const core::connectors::Connector&, const std::string& tool,
                              const nlohmann::json& args)>
      call_connector;
  std::function<Result<ojson>()> list_connectors;
  std::function<Result<ojson>(const sysop::SysOp&)> invites;
  std::function<Result<ojson>(const sysop::CreatePresentation&)> create_presentation;
  OpenVfileWithSystem open_vfile;
  CreateDatabaseFromFile create_database;
  // A cancelled turn stops a running command and abandons a web request.
  std::stop_token stop;
};

// Runs `work` as one job of the blocking pool and waits for it; a job that
// ends without an answer gives "background task failed".
Result<ojson> run_blocking_job(Runtime* runtime, std::function<Result<ojson>()> work);

}  // namespace doskel::app::tools
