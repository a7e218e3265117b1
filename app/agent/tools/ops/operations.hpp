// What the rest of the system asks of the operation table: turning a call
// into a checked `SysOp`, carrying one out, the line shown while a tool
// runs, and what a page or a desktop widget may call. Any thread.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/agent/tools/exec/tool_executor.hpp"
#include "app/agent/tools/sysop/sysop.hpp"
#include "base/error.hpp"
#include "core/connectors/connector.hpp"
#include "store/store/records/files.hpp"

namespace doskel::app::sysop {

// By the operation's row; a name no row holds is a connector's tool.
Result<SysOp> parse_sysop(
    std::string_view name, const nlohmann::json& args, std::span<const store::Folder> folders,
    const core::connectors::ConnectorRegistry& connectors = core::connectors::empty_connector_registry());

}  // namespace doskel::app::sysop

namespace doskel::app::tools {

// The operation's JSON answer, or the error text the model or page reads.
Result<ojson> exec_sysop(const sysop::SysOp& op, ExecServices& services);

// By the tool's exact name: an operation's own line, else the line of the
// model's other tools; "Working…" for any name neither holds.
std::string_view tool_status_line(std::string_view name);

// A desktop widget may call this operation by its name.
bool widget_may_call(std::string_view name);

// The operations a page in the main window may call by name, in table order.
std::vector<std::string_view> page_operations();

}  // namespace doskel::app::tools
