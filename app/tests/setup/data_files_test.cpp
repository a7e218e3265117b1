// Files of the data folder that someone replaced with something else: a
// pipe that never ends a read, a link to a device without end, or a list far
// longer than the program ever writes. Each is read at once, as a missing
// or invalid file is, and the start goes on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/platform/launch/hand_off.hpp"
#include "app/setup/desktop_widget_list.hpp"
#include "app/desktop/windows/app_window_rects.hpp"
#include "app/desktop/windows/window_state_file.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

TEST(CraftedDataFiles, APipeOrAnEndlessDeviceReadsAsNoFile) {
  for (const bool pipe : {true, false}) {
    doskel::testing::TempDir dir;
    for (const char* name :
         {"desktop-widgets.json", "app-windows.json", "window-state.json", "instance.json"}) {
      if (pipe)
        ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
      else
        fs::create_symlink("/dev/zero", dir / name);
    }
    EXPECT_TRUE(read_desktop_widget_entries(dir / "desktop-widgets.json").empty());
    AppWindowRects rects(dir / "app-windows.json", [] {});
    EXPECT_FALSE(rects.find(1));
    EXPECT_FALSE(read_window_state(dir / "window-state.json"));
    EXPECT_FALSE(hand_off_app(1, dir / "instance.json"));
  }
}

TEST(CraftedDataFiles, ALongWidgetListReopensOnlyTheFirstWidgets) {
  doskel::testing::TempDir dir;
  std::string list = "[";
  for (int i = 1; i <= 300; ++i)
    list += (i > 1 ? "," : "") + std::string("{\"app_id\":") + std::to_string(i) + "}";
  std::ofstream(dir / "desktop-widgets.json") << list << "]";
  const auto entries = read_desktop_widget_entries(dir / "desktop-widgets.json");
  ASSERT_EQ(entries.size(), kMaxDesktopWidgets);
  EXPECT_EQ(entries.front().app_id, 1);
  EXPECT_EQ(entries.back().app_id, std::int64_t(kMaxDesktopWidgets));

  std::ofstream(dir / "desktop-widgets.json") << "[" << std::string(kMaxDesktopWidgetsFileBytes, ' ') << "]";
  EXPECT_TRUE(read_desktop_widget_entries(dir / "desktop-widgets.json").empty());
}

}  // namespace
}  // namespace doskel::app
