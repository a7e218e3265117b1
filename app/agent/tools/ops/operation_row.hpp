// One row per system operation: the names a model or page calls it by, how
// its arguments are read, what the person's approval card says, how it is
// carried out, the line shown while it runs and whether a page or a desktop
// widget may call it. The rows sit in one table (operation_rows.cpp) in the order of
// `SysOp`'s alternatives; parsing, the approval texts and the executor look
// them up instead of each keeping a list of their own. Any thread.
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include "app/agent/tools/exec/tool_executor.hpp"
#include "app/agent/tools/ops/approval_texts.hpp"
#include "app/agent/tools/sysop/parse_sysop.hpp"
#include "app/agent/tools/sysop/sysop.hpp"
#include "base/error.hpp"

namespace doskel::app::tools {

// Whether a desktop widget's call brings the main window forward, where the
// person's card would show.
enum class MainWindow { Stays, ComesForward, ComesForwardToCopyPath };

// Who may call it by name besides the model: no page; the pages shown in
// the main window (their host asks the back end for these names); or those
// and desktop widgets.
enum class Callers { ModelOnly, Pages, PagesAndWidgets };

template <class Op>
struct OperationRow {
  // The tool and page method name, and a second name it answers to. Empty
  // for operations only the system builds (a grant, a speech model, a
  // connector's tool, which answers to any name no row holds).
  std::string_view name;
  std::string_view alias;
  // Shown while it runs; empty: the general line.
  std::string_view status;
  Callers callers = Callers::ModelOnly;
  MainWindow main_window = MainWindow::Stays;

  Result<Op> (*read)(const sysop::CallInput&) = nullptr;

  // None: it always asks.
  bool (*never_asks)(const Op&, const sysop::Asker&) = nullptr;
  // The card's title: the text, or the function when it depends on the call.
  std::string_view title;
  std::string (*title_of)(const Op&) = nullptr;
  // None: the card shows no detail.
  std::string (*detail)(const Op&, const sysop::ApprovalLookups&, const sysop::Asker&) = nullptr;
  // Empty: the card offers no session choice.
  std::string_view session_label;
  std::string (*session_label_of)(const Op&, const sysop::ApprovalLookups&, const sysop::Asker&) = nullptr;
  // What a session answer is remembered under; empty: "folders".
  std::string_view session_key;
  std::string (*session_key_of)(const Op&) = nullptr;

  Result<ojson> (*run)(const Op&, ExecServices&) = nullptr;
};

template <class V>
struct RowsOf;
template <class... Op>
struct RowsOf<std::variant<Op...>> {
  using type = std::tuple<OperationRow<Op>...>;
};
using OperationRows = RowsOf<sysop::SysOp>::type;

const OperationRows& operation_rows();

// The row of the operation `op` holds.
template <class Op>
const OperationRow<Op>& row_of(const Op&) {
  return std::get<OperationRow<Op>>(operation_rows());
}

// Calls `visit(row)` for every row, in table order.
template <class F>
void for_each_row(F&& visit) {
  std::apply([&](const auto&... row) { (visit(row), ...); }, operation_rows());
}

template <class Op>
bool row_answers_to(const OperationRow<Op>& row, std::string_view name) {
  return !row.name.empty() && (row.name == name || (!row.alias.empty() && row.alias == name));
}

}  // namespace doskel::app::tools
