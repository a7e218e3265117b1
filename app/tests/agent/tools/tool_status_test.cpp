#include "app/agent/tools/ops/operations.hpp"

#include <gtest/gtest.h>

namespace doskel::app::tools {
namespace {

TEST(ToolStatusLine, ExactNamesOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"render_openui", "Building the interface…"},
      {"export_png", "Taking a picture of the app…"},
      {"invites_revoke_code", "Withdrawing invite codes…"},
      {"sqlserver_schema", "Reading the database structure…"},
      {"find_tools", "Looking for a tool…"},
      {"Render_ui", "Working…"},
      {"render_ui ", "Working…"},
      {"sqlite_queryx", "Working…"},
      {"", "Working…"},
  };
  for (const auto& [name, line] : cases) EXPECT_EQ(tool_status_line(name), line) << name;
}

}  // namespace
}  // namespace doskel::app::tools
