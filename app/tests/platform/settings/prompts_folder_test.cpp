#include "app/platform/settings/prompts_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/tests/support/scoped_env.hpp"
#include "core/prompts/prompt_folder.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

TEST(PromptsFolder, AFreshDataDirectoryListsTheBuiltInPromptsAndCreatesNothing) {
  doskel::testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("BRISEL_HOME", dir.path().string());

  const auto folder = system_prompts_folder();
  EXPECT_EQ(folder, dir / "prompts");
  const auto prompts = core::prompts::list_prompts(folder);
  ASSERT_EQ(prompts.size(), 6u);
  for (const auto& entry : prompts) {
    EXPECT_TRUE(entry.builtin) << entry.id;
    EXPECT_FALSE(entry.edited) << entry.id;
    EXPECT_EQ(entry.is_default, entry.id == "compact") << entry.id;
    EXPECT_GT(entry.chars, 0u) << entry.id;
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace doskel::app
