/*
 * Checks where windows may be placed for a given monitor layout, then the file that keeps a
 * window's rectangle and maximized flag. The placement tests are tables: a row holds the input,
 * the exact expected answer and a text that is printed when the row fails. Rectangles are x, y,
 * width, height, and kOne and kTwo are the constant layouts the rows point to. The file tests turn
 * a state into text and back, then let several threads write one path.
 */
#include "app/desktop/windows/window_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "app/desktop/windows/window_state_file.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

// One 1920 × 1080 monitor at the origin with a 40 px panel at the top.
const std::vector<MonitorArea> kOne{{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}}};
// Two side by side; the right one is taller.
const std::vector<MonitorArea> kTwo{{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
                                    {{1920, 0, 2560, 1440}, {1920, 0, 2560, 1440}}};

// A saved rectangle needs at least 200 × 150 and 120 px of its width on a monitor. On the 1920
// wide monitor x = 1800 leaves 120 and passes, 1801 leaves 119; x = -281 with width 400 ends at
// 119 and fails too. A top edge at -39 is refused although 261 rows stay visible, so the
// overlapping area alone does not decide.
TEST(WindowGeometry, WhichSavedRectanglesAreRestored) {
  struct Case {
    const char* what;
    WindowRect saved;
    const std::vector<MonitorArea>* monitors;
    bool usable;
  };
  // Rows hold pointers to their monitors, so the empty list needs a name and must outlive the
  // table.
  const std::vector<MonitorArea> none;
  const Case cases[] = {
      {"200 × 150 restored", {100, 100, 200, 150}, &kOne, true},
      {"199 wide", {100, 100, 199, 150}, &kOne, false},
      {"149 high", {100, 100, 200, 149}, &kOne, false},
      {"strip overlaps by 120 px", {1800, 100, 400, 300}, &kOne, true},
      {"strip overlaps by 119 px", {1801, 100, 400, 300}, &kOne, false},
      {"strip left of the monitor by 119 px", {-281, 100, 400, 300}, &kOne, false},
      {"top 39 px above the only monitor", {100, -39, 400, 300}, &kOne, false},
      {"top at the monitor's top", {100, 0, 400, 300}, &kOne, true},
      {"on a monitor that is gone", {4000, 100, 400, 300}, &kOne, false},
      {"on the second monitor", {3000, 1000, 400, 300}, &kTwo, true},
      {"no monitors at all", {100, 100, 400, 300}, &none, false},
      {"edges saturate instead of wrapping",
       {std::numeric_limits<std::int32_t>::max() - 10, 0, std::numeric_limits<std::uint32_t>::max(), 300},
       &kOne,
       false},
  };
  for (const Case& c : cases) EXPECT_EQ(saved_rect_usable(c.saved, *c.monitors), c.usable) << c.what;
}

// Size is cut to the work area first, then the position is moved until the window lies inside.
// With x = 1500 and width 800 the right edge would be 2300, so x becomes 1920 - 800 = 1120. The
// monitor is chosen by overlap: x = 1800 has 120 px on the left one and 680 on the right, while x
// = 1620 with width 600 has 300 on both.
TEST(WindowGeometry, FitsIntoTheWorkAreaOverlappedMost) {
  struct Case {
    const char* what;
    WindowRect saved;
    const std::vector<MonitorArea>* monitors;
    WindowRect fitted;
  };
  const std::vector<MonitorArea> none;
  const Case cases[] = {
      {"inside stays", {100, 100, 800, 600}, &kOne, {100, 100, 800, 600}},
      {"larger than the work area is cut and moved in", {-50, 0, 3000, 2000}, &kOne, {0, 40, 1920, 1040}},
      {"below the panel's edge moves down", {100, 10, 800, 600}, &kOne, {100, 40, 800, 600}},
      {"past the right edge moves left", {1500, 100, 800, 600}, &kOne, {1120, 100, 800, 600}},
      {"mostly on the right monitor goes there", {1800, 100, 800, 600}, &kTwo, {1920, 100, 800, 600}},
      {"tall window on the left monitor is cut", {100, 0, 800, 1400}, &kTwo, {100, 0, 800, 1080}},
      {"a tie goes to the later monitor", {1620, 100, 600, 600}, &kTwo, {1920, 100, 600, 600}},
      {"without monitors as saved", {-500, -500, 800, 600}, &none, {-500, -500, 800, 600}},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_to_work_area(c.saved, *c.monitors), c.fitted) << c.what;
}

// The width is the smaller of 460 times the scale and three fifths of the window, and x is the
// right edge minus that width. At scale 2 a 2000 wide window gets 920, since 1200 is more; a 1000
// wide one gets 600. Without a usable scale x stays at the right edge and the width is 1.
TEST(WindowGeometry, PromptsPanelSitsAtTheRightEdge) {
  struct Case {
    const char* what;
    std::int32_t x, y, w, h;
    double scale;
    WindowRect place;
  };
  const Case cases[] = {
      {"2000 wide at scale 2: 460 · 2", 100, 50, 2000, 1200, 2.0, {100 + 2000 - 920, 50, 920, 1200}},
      {"1000 wide at scale 2: three fifths", 0, 0, 1000, 800, 2.0, {400, 0, 600, 800}},
      {"scale 1", 10, 20, 1280, 800, 1.0, {10 + 1280 - 460, 20, 460, 800}},
      {"three fifths truncates", 0, 0, 1001, 800, 2.0, {1001 - 600, 0, 600, 800}},
      {"a scale that is not a number gives no width", 0, 0, 1000, 800, std::nan(""), {1000, 0, 1, 800}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(prompts_panel_place(c.x, c.y, c.w, c.h, c.scale), c.place) << c.what;
  }
}

// The reader takes the keys in any order and passes over unknown ones, but needs all five with
// their exact types. 2147483648 is one more than a signed 32-bit x can hold, and text after the
// closing brace is refused.
TEST(WindowStateFile, FiveLinesOutAndStrictIn) {
  const SavedWindowState state{{-10, 20, 1280, 800}, true};
  const std::string text = serialize_window_state(state);
  EXPECT_EQ(text, "{\n  \"x\": -10,\n  \"y\": 20,\n  \"w\": 1280,\n  \"h\": 800,\n  \"maximized\": true\n}");
  EXPECT_EQ(parse_window_state(text), state);
  EXPECT_EQ(parse_window_state(R"( {"maximized":false,"h":150,"w":200,"y":0,"x":0,"other":1} )"),
            (SavedWindowState{{0, 0, 200, 150}, false}));
  for (const char* bad :
       {R"({"x":0,"y":0,"w":200,"h":150})", R"({"x":0,"y":0,"w":-1,"h":150,"maximized":false})",
        R"({"x":2147483648,"y":0,"w":200,"h":150,"maximized":false})",
        R"({"x":0,"y":0,"w":200,"h":150,"maximized":1})",
        R"({"x":0,"y":0,"w":200,"h":150,"maximized":false} x)", "[]", ""}) {
    EXPECT_FALSE(parse_window_state(bad)) << bad;
  }
}

TEST(WindowStateFile, OverlappingWritersLeaveOneWholeState) {
  doskel::testing::TempDir dir;
  const auto path = dir / "data" / "window-state.json";
  std::vector<std::thread> writers;
  for (std::int32_t i = 0; i < 8; ++i)
    writers.emplace_back([&path, i] {
      (void)write_window_state(path, [i] {
        // Both coordinates carry the writer's number, so a file mixed from two writers would show
        // as x different from y.
        return std::optional(SavedWindowState{{i, i, 300, 200}, false});
      });
    });
  for (auto& t : writers) t.join();
  const auto read = read_window_state(path);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->rect.x, read->rect.y);
  // One entry in the folder means that no writer left a helper file beside the state.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
  // Nothing to save writes nothing and keeps the old file.
  EXPECT_TRUE(write_window_state(path, [] { return std::optional<SavedWindowState>(); }));
  EXPECT_EQ(read_window_state(path), read);
}

}  // namespace
}  // namespace doskel::app

namespace doskel::app {
namespace {

// Default size is 420 × 600 times the scale, with a margin of 24 times the scale. At scale 2 the
// first x is 2880 - 840 - 48 = 1992 and y is 50 + 48 = 98; each widget already open moves the next
// 48 further left and down, so the third lands at 1896, 194.
TEST(DesktopWidgetPlace, SavedRectangleOrTheCascadeFromTheTopRight) {
  // Scale 2, work area at (0, 50), 2880 wide.
  const PrimaryMonitor hidpi{2, {0, 50, 2880, 1750}};
  const PrimaryMonitor plain{1, {0, 40, 1920, 1040}};
  struct Case {
    const char* what;
    std::optional<WindowRect> given;
    std::optional<PrimaryMonitor> primary;
    // Counts the widgets already open, so 2 places the third.
    std::size_t open;
    std::optional<WindowRect> placed;
  };
  const Case cases[] = {
      {"first at scale 2", std::nullopt, hidpi, 0, WindowRect{1992, 98, 840, 1200}},
      {"third at scale 2", std::nullopt, hidpi, 2, WindowRect{1896, 194, 840, 1200}},
      {"first at scale 1", std::nullopt, plain, 0, WindowRect{1476, 64, 420, 600}},
      {"40 × 40 on the monitor is kept", WindowRect{1880, 1040, 420, 600}, plain, 0,
       WindowRect{1880, 1040, 420, 600}},
      {"39 across gives the default", WindowRect{1881, 100, 420, 600}, plain, 0,
       WindowRect{1476, 64, 420, 600}},
      {"39 down gives the default", WindowRect{100, 1041, 420, 600}, plain, 0,
       WindowRect{1476, 64, 420, 600}},
      {"left of the monitor by all but 40 is kept", WindowRect{-380, 10, 420, 600}, plain, 0,
       WindowRect{-380, 10, 420, 600}},
      {"no primary monitor: not placed", std::nullopt, std::nullopt, 0, std::nullopt},
      {"off screen and no primary: not placed", WindowRect{5000, 5000, 420, 600}, std::nullopt, 0,
       std::nullopt},
      {"a scale that is no number gives no margin or size", std::nullopt,
       PrimaryMonitor{std::nan(""), {0, 0, 1000, 800}}, 0, WindowRect{1000, 0, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(desktop_widget_place(c.given, kOne, c.primary, c.open), c.placed) << c.what;
}

}  // namespace
}  // namespace doskel::app
