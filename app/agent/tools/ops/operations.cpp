#include "app/agent/tools/ops/operations.hpp"

#include <optional>

#include "app/agent/tools/ops/operation_row.hpp"
#include "base/try.hpp"
#include "core/tools/tool_status.hpp"

namespace doskel::app::sysop {

Result<SysOp> parse_sysop(std::string_view name, const nlohmann::json& args,
                          std::span<const store::Folder> folders,
                          const core::connectors::ConnectorRegistry& connectors) {
  const CallInput in{name, ArgReader(name, &args), folders, connectors};
  std::optional<Result<SysOp>> read;
  tools::for_each_row([&](const auto& row) {
    if (read || !row.read || !tools::row_answers_to(row, name)) return;
    auto op = row.read(in);
    read = op ? Result<SysOp>(std::move(*op)) : Result<SysOp>(std::unexpected(std::move(op.error())));
  });
  if (read) return std::move(*read);
  // Any name no row holds is a tool of a connector.
  TRY(call, read_connector_call(in));
  return call;
}

}  // namespace doskel::app::sysop

namespace doskel::app::tools {

Result<ojson> exec_sysop(const sysop::SysOp& op, ExecServices& services) {
  return std::visit([&](const auto& o) { return row_of(o).run(o, services); }, op);
}

std::string_view tool_status_line(std::string_view name) {
  std::string_view line;
  // Only the name itself: a second name a row answers to keeps the general line.
  for_each_row([&](const auto& row) {
    if (line.empty() && !row.name.empty() && row.name == name) line = row.status;
  });
  return line.empty() ? core::tool_status_line(name) : line;
}

bool widget_may_call(std::string_view name) {
  bool may = false;
  for_each_row(
      [&](const auto& row) { may = may || (row.callers == Callers::PagesAndWidgets && row.name == name); });
  return may;
}

std::vector<std::string_view> page_operations() {
  std::vector<std::string_view> names;
  for_each_row([&](const auto& row) {
    if (row.callers != Callers::ModelOnly) names.push_back(row.name);
  });
  return names;
}

}  // namespace doskel::app::tools
