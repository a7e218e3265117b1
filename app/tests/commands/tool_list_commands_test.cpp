// The lists the front end shows and lets through come from the back end's
// tables: the model tools in offering order and the operations a page may
// call, exactly the ones pages could call before the front end asked.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "app/tests/support/command_fixture.hpp"
#include "app/commands/tool_list_commands.hpp"
#include "app/agent/tools/ops/operations.hpp"

namespace doskel::app {
namespace {

class ToolListCommands : public testing::CommandFixture {
 protected:
  ToolListCommands() { register_tool_list_commands(dispatcher); }
};

TEST_F(ToolListCommands, AnswersTheModelToolsInOrderAndThePageOperations) {
  const auto answer = call("tool_lists", with_token({}));
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_EQ(answer.value["model_tools"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"render_ui",         "split_ui",
                                      "read_window",       "read_file",
                                      "write_file",        "list_dir",
                                      "http_request",      "open_url",
                                      "list_folders",      "folder_list",
                                      "folder_search",     "folder_read",
                                      "folder_write",      "folder_delete",
                                      "database_exists",   "convert_datafile_to_db",
                                      "vfile_save",        "create_presentation",
                                      "export_pdf",        "export_png",
                                      "vfile_list",        "vfile_info",
                                      "vfile_read",        "vfile_open",
                                      "vfile_export",      "vfile_delete",
                                      "create_theme",      "create_design_system",
                                      "get_design_system", "run_command"}));

  const auto pages = answer.value["page_operations"].get<std::vector<std::string>>();
  const std::set<std::string> invites{"invites_list", "invites_show", "invites_create", "invites_revoke",
                                      "invites_revoke_code"};
  std::set<std::string> expected{"read_file",     "write_file",    "list_dir",        "http_request",
                                 "run_command",   "media_access",  "list_connectors", "list_folders",
                                 "folder_list",   "folder_search", "folder_read",     "folder_write",
                                 "folder_delete", "vfile_save",    "vfile_list",      "vfile_info",
                                 "vfile_read",    "vfile_open",    "vfile_export",    "vfile_delete"};
  expected.insert(invites.begin(), invites.end());
  EXPECT_EQ(std::set<std::string>(pages.begin(), pages.end()), expected);
  EXPECT_EQ(pages.size(), expected.size());
  // Desktop widgets keep their narrower list: every page operation but the
  // invite codes, which ask the person in the main window.
  for (const std::string& name : pages)
    EXPECT_EQ(tools::widget_may_call(name), !invites.contains(name)) << name;
  EXPECT_FALSE(tools::widget_may_call("open_url"));
}

}  // namespace
}  // namespace doskel::app
