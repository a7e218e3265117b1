/*
 * Checks the rules that trim a list of tool specs before it is offered: one kind of render tool,
 * no folder tools without shared folders, no tools the user turned off, and which of the rest may
 * be asked about or granted. Lists are built from bare names with specs() and compared through
 * names_of(), so order counts as well as membership.
 */
#include "core/tools/tool_offering.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/tools/tool_catalogue.hpp"

namespace doskel::core {
namespace {

using Names = std::vector<std::string>;

std::vector<ToolSpec> specs(const Names& names) {
  std::vector<ToolSpec> tools;
  for (const std::string& name : names) tools.push_back(ToolSpec{{}, name, "from the list"});
  return tools;
}

Names names_of(const std::vector<ToolSpec>& tools) {
  Names names;
  for (const ToolSpec& tool : tools) names.push_back(tool.name);
  return names;
}

TEST(KeepOneRenderTool, LeavesExactlyOneKindOfRenderTool) {
  struct Case {
    Names tools;
    bool want_openui;
    Names expected;
  };
  // Wanting OpenUI counts only if render_openui is in the list; without it render_ui is kept or
  // added, as in the second and last cases.
  const Case cases[] = {
      {{}, false, {"render_ui"}},
      {{}, true, {"render_ui"}},
      {{"render_openui"}, false, {"render_ui"}},
      {{"render_openui"}, true, {"render_openui"}},
      {{"render_ui", "a", "render_openui", "b"}, true, {"a", "render_openui", "b"}},
      {{"render_ui", "a", "render_openui", "b"}, false, {"render_ui", "a", "b"}},
      {{"a", "render_ui"}, true, {"a", "render_ui"}},
  };
  for (const Case& c : cases) {
    auto tools = specs(c.tools);
    keep_one_render_tool(tools, c.want_openui);
    EXPECT_EQ(names_of(tools), c.expected);
  }
  auto appended = specs({"render_openui"});
  keep_one_render_tool(appended, false);
  // The added render_ui comes from the built-in catalogue, where it is the first spec, so it does
  // not carry the text that specs() fills in.
  EXPECT_EQ(appended.back().description, builtin_tool_specs().front().description);
}

TEST(DropFolderTools, RemovesTheSixOnlyWithoutSharedFolders) {
  const Names all = {"list_folders", "a", "folder_list",  "folder_search",
                     "folder_read",  "b", "folder_write", "folder_delete"};
  auto tools = specs(all);
  EXPECT_FALSE(drop_folder_tools(tools, 1));
  EXPECT_EQ(names_of(tools), all);
  EXPECT_TRUE(drop_folder_tools(tools, 0));
  EXPECT_EQ(names_of(tools), (Names{"a", "b"}));
  // The result tells whether something was removed, so a second call on the same list returns
  // false.
  EXPECT_FALSE(drop_folder_tools(tools, 0));
}

TEST(ToolNotTurnedOff, RenderUiAlwaysStays) {
  const Names off = {"run_command", "render_ui"};
  EXPECT_TRUE(tool_not_turned_off(off, "render_ui"));
  EXPECT_FALSE(tool_not_turned_off(off, "run_command"));
  // Names are compared whole, so an entry for run_command leaves run_command2 on.
  EXPECT_TRUE(tool_not_turned_off(off, "run_command2"));
  EXPECT_TRUE(tool_not_turned_off(Names{}, "run_command"));
}

TEST(ToolNeedsQuestion, SkipsRenderToolsAndSettledOnes) {
  // A name in either of the context's two lists is settled and needs no question.
  const ToolQuestionContext context{{"folder_read"}, {"read_reference_app"}};
  EXPECT_FALSE(tool_needs_question(context, "render_ui"));
  EXPECT_FALSE(tool_needs_question(context, "render_openui"));
  EXPECT_FALSE(tool_needs_question(context, "folder_read"));
  EXPECT_FALSE(tool_needs_question(context, "read_reference_app"));
  EXPECT_TRUE(tool_needs_question(context, "run_command"));
}

TEST(NextGrantableTool, SkipsOfferedGrantRenderAndTurnedOffTools) {
  const auto full = specs({"render_ui", "a", "request_tools", "b", "find_tools", "c", "render_openui", "d"});
  const Names offered = {"a"};
  const Names off = {"c"};
  GrantableToolIterator it{full, offered, off};
  Names seen;
  while (auto tool = next_grantable_tool(it)) seen.push_back(tool->name);
  // a is offered already and c is turned off; both render tools and both grant tools are passed
  // over as well.
  EXPECT_EQ(seen, (Names{"b", "d"}));
  EXPECT_FALSE(next_grantable_tool(it));
  EXPECT_EQ(names_of(grantable_tools(full, offered, Names{})), (Names{"b", "c", "d"}));
}

}  // namespace
}  // namespace doskel::core
