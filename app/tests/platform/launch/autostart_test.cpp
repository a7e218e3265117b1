/*
 * Switches the autostart entry on and off under a temporary XDG_CONFIG_HOME and checks its path
 * and Exec line.
 */
#include "app/platform/launch/autostart.hpp"

#include <gtest/gtest.h>
#include <fstream>
#include <sstream>

#include "app/tests/support/scoped_env.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

TEST(Autostart, EntryStartsTheProgramWithAutostartOnly) {
  doskel::testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir.path().string());
  EXPECT_EQ(autostart_entry_path(), dir / "autostart" / "doskel.desktop");
  EXPECT_FALSE(autostart_enabled());

  ASSERT_TRUE(set_autostart(true, "/opt/my apps/50% \"doskel\"/doskel"));
  EXPECT_TRUE(autostart_enabled());
  std::ifstream in(autostart_entry_path());
  std::stringstream text;
  text << in.rdbuf();
  // In the file 50% becomes 50%%, and each quote in the path carries two backslashes, which the
  // C++ literal spells as four.
  EXPECT_NE(text.str().find("\nExec=\"/opt/my apps/50%% \\\\\"doskel\\\\\"/doskel\" --autostart\n"),
            std::string::npos)
      << text.str();

  ASSERT_TRUE(set_autostart(false, {}));
  EXPECT_FALSE(autostart_enabled());
  // Switching off again with no entry left still counts as success.
  EXPECT_TRUE(set_autostart(false, {}));
}

}  // namespace
}  // namespace doskel::app
