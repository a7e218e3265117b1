#include "app/platform/settings/data_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include "app/tests/support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;

TEST(DataDir, HomeVariableWinsUnlessEmpty) {
  doskel::testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", dir.path().string());
  env.set("BRISEL_HOME", (dir / "home").string());
  EXPECT_EQ(app_data_dir(), dir / "home");
  EXPECT_EQ(config_file_path(), dir / "home" / "config.toml");
  env.set("BRISEL_HOME", "");
  EXPECT_EQ(read_home_env(), std::nullopt);
  EXPECT_EQ(app_data_dir(), dir / "Doskel");
}

TEST(DataDir, OlderFolderIsRenamedOnceAndOnlyWhenTheNewOneIsMissing) {
  doskel::testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("BRISEL_HOME", std::nullopt);
  env.set("XDG_DATA_HOME", dir.path().string());
  fs::create_directory(dir / "Brisel");
  std::ofstream(dir / "Brisel" / "library.sqlite") << "kept";

  EXPECT_EQ(app_data_dir(), dir / "Doskel");
  EXPECT_TRUE(fs::exists(dir / "Doskel" / "library.sqlite"));
  EXPECT_FALSE(fs::exists(dir / "Brisel"));

  fs::create_directory(dir / "Brisel");
  EXPECT_EQ(app_data_dir(), dir / "Doskel");
  EXPECT_TRUE(fs::exists(dir / "Brisel"));

  EXPECT_EQ(migrate_data_dir_name(std::nullopt), std::nullopt);
}

TEST(DataDir, IsCreatedForItsOwnerOnly) {
  doskel::testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("BRISEL_HOME", (dir / "a" / "b").string());
  auto made = ensure_app_data_dir();
  ASSERT_TRUE(made) << made.error().message;
  struct stat info {};
  ASSERT_EQ(::stat((dir / "a" / "b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace doskel::app
