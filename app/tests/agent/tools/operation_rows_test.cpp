#include "app/agent/tools/ops/operation_row.hpp"

#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/agent/tools/ops/operations.hpp"
#include "core/tools/tool_catalogue.hpp"

namespace doskel::app::tools {
namespace {

// A row left half filled would crash the executor or the card, and a name
// held twice would leave the second row unreachable.
TEST(OperationRows, EveryRowIsCompleteAndEveryNameHeldOnce) {
  std::set<std::string> names;
  for_each_row([&](const auto& row) {
    const std::string name(row.name);
    EXPECT_TRUE(row.run != nullptr) << name;
    EXPECT_TRUE(!row.title.empty() || row.title_of != nullptr) << name;
    if (row.name.empty()) return;
    EXPECT_TRUE(row.read != nullptr) << name;
    EXPECT_TRUE(names.insert(name).second) << name;
    if (!row.alias.empty()) {
      EXPECT_TRUE(names.insert(std::string(row.alias)).second) << row.alias;
    }
  });
}

// A tool the model is offered but no row holds would be read as a
// connector's tool and answer "Unknown tool".
TEST(OperationRows, TheModelsFileAndInviteToolsHaveRows) {
  std::vector<core::ToolSpec> offered = core::builtin_tool_specs();
  for (auto& spec : core::invite_tool_specs()) offered.push_back(std::move(spec));
  const std::set<std::string> not_operations{
      "render_ui",  "split_ui",     "read_window",          "export_pdf",
      "export_png", "create_theme", "create_design_system", "get_design_system"};
  for (const auto& spec : offered) {
    if (not_operations.contains(spec.name)) continue;
    bool held = false;
    for_each_row([&](const auto& row) { held = held || row_answers_to(row, spec.name); });
    EXPECT_TRUE(held) << spec.name;
    EXPECT_NE(tool_status_line(spec.name), "Working…") << spec.name;
  }
}

}  // namespace
}  // namespace doskel::app::tools
