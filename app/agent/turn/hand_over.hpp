// Every tool a turn does not run itself goes through here: it becomes a
// checked operation, passes the protected-database guard and the person's
// approval, runs, and its answer is shaped for the model (pictures fitted,
// SQL results masked, long answers cut).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "app/agent/turn/tool_answer.hpp"
#include "app/agent/turn/turn_state.hpp"
#include "app/agent/tools/exec/exec_support.hpp"
#include "app/agent/tools/sysop/sysop.hpp"
#include "base/error.hpp"
#include "core/connectors/connector.hpp"

namespace doskel::app {

class MediaGrantMarks;

// Keeps personal data of an SQL connector's result out of what the model
// reads; the privacy subsystem provides the real one.
class SqlResultMasker {
 public:
  virtual ~SqlResultMasker() = default;
  // The call's connector is an SQL connector in a usable state whose privacy
  // mode for the call's arguments is not off.
  virtual bool masks(const sysop::ConnectorCall& call) = 0;
  // The result with personal data replaced, or an error text.
  virtual Result<tools::ojson> mask(const sysop::ConnectorCall& call, tools::ojson result) = 0;
};

// The neighbours the hand-over reaches beyond the turn's state. A missing
// one makes the operations that need it answer that they are not available.
struct HandOverServices {
  const core::connectors::ConnectorRegistry* connectors = nullptr;
  // None: call_connector_tool over `connectors`.
  std::function<Result<tools::ojson>(const core::connectors::Connector&, const std::string& tool,
                                     const nlohmann::json& args)>
      call_connector;
  SqlResultMasker* masker = nullptr;  // none: the state's
  MediaGrantMarks* media_marks = nullptr;
};

// What the guard needs to know of the SQL connectors.
struct ProtectedDatabases {
  // Whether privacy is on for some connection of that SQL connector.
  std::function<bool(std::string_view connector_id)> privacy_on;
  // The connector's display name; none: its id is shown.
  std::function<std::optional<std::string>(std::string_view connector_id)> connector_name;
  // The SQLite connector's database files; read only when needed.
  std::function<std::vector<std::filesystem::path>()> sqlite_databases;
};

// The refusal text when the operation would read a protected database
// around its connector; none when it may go on. A best effort: a command
// can always reach a file in ways no word list foresees.
std::optional<std::string> guard_protected_database(const sysop::SysOp& op, const ProtectedDatabases& dbs);

// The answer cut to `limit` bytes, never inside a character.
std::string cut_answer(std::string text, std::size_t limit);

ToolAnswer hand_over_tool_with(TurnState& turn, const std::string& name, const nlohmann::json& input,
                               const HandOverServices& services);

// The turn's seam for every other tool: the neighbours come from the state
// (its web client and masker) and the turn (its connectors, whose calls run
// through call_connector_tool).
ToolAnswer hand_over_tool(TurnState& turn, const std::string& name, const nlohmann::json& input);

}  // namespace doskel::app
