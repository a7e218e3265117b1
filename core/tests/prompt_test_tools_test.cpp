#include "core/prompts/prompt_test_tools.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::core::prompts {
namespace {

bool has(const std::vector<ToolSpec>& tools, std::string_view name) {
  return std::ranges::any_of(tools, [&](const ToolSpec& tool) { return tool.name == name; });
}

TEST(PromptTestTools, OffersWhatATurnWouldWithoutExportsTurnedOffOrFolderTools) {
  auto store = store::SqliteStore::open(":memory:");
  ASSERT_TRUE(store) << store.error();
  const auto& registry = connectors::empty_connector_registry();
  for (const auto& folder : (*store)->folders()) ASSERT_TRUE((*store)->remove_folder(folder.name));

  const auto plain = prompt_test_tools(**store, registry, false, false);
  EXPECT_EQ(plain.front().name, "render_ui");
  EXPECT_FALSE(has(plain, "export_png") || has(plain, "export_pdf"));
  EXPECT_FALSE(has(plain, "set_citations") || has(plain, "render_openui"));
  EXPECT_FALSE(has(plain, "run_command"));  // off until the person turns it on
  EXPECT_FALSE(has(plain, "folder_read"));

  (*store)->meta_set("model_tools_off", R"(["render_ui","set_citations"])");
  doskel::testing::TempDir dir;
  ASSERT_TRUE((*store)->add_folder("Docs", dir.path().string()));
  const auto both = prompt_test_tools(**store, registry, true, true);
  EXPECT_TRUE(has(both, "render_ui"));
  EXPECT_FALSE(has(both, "set_citations"));
  EXPECT_EQ(both.back().name, "render_openui");
  EXPECT_TRUE(has(both, "folder_read"));
  EXPECT_TRUE(has(both, "run_command"));
}

}  // namespace
}  // namespace doskel::core::prompts
