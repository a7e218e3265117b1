/*
 * Checks the records of open desktop widgets, the guard for requests without the token, and the
 * file that restores widgets. Records are found by label, and a window proves itself with a label
 * and key from the same record. Moves update a record and ask for a delayed save; requests made
 * while one is pending join it, and the write copies the records only when it runs. Gates made
 * from promises hold that write back, so the tests control the order without relying on timing.
 */
#include "app/desktop/widgets/desktop_widgets.hpp"
#include "app/setup/app_state_setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "app/tests/support/test_state.hpp"
#include "app/setup/desktop_widget_list.hpp"
#include "app/desktop/widgets/widget_moves.hpp"
#include "base/files/atomic_file.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;

// The number n appears in both the label and the task id, so record 2 is deskwidget-2 with task
// kWidgetTaskBase + 2.
DesktopWidget widget(std::uint32_t n, std::int64_t app_id, bool app_window, std::string key) {
  DesktopWidget w;
  w.label = "deskwidget-" + std::to_string(n);
  w.key = std::move(key);
  w.app_id = app_id;
  w.task_id = kWidgetTaskBase + n;
  w.app_window = app_window;
  return w;
}

// Both the result and the optional inside it are dereferenced unchecked, so the file must exist
// and be readable.
std::string read_text(const fs::path& path) { return **read_whole_file(path); }

TEST(DesktopWidgets, KeysLabelsAndKinds) {
  DesktopWidgets widgets;
  EXPECT_TRUE(widgets.widget_windows_empty());
  widgets.add(widget(1, 7, false, "key-one"));
  widgets.add(widget(2, 7, true, "key-two"));
  // Stored with an empty key on purpose: an equal but empty key must still be refused below.
  widgets.add(widget(3, 8, false, ""));
  EXPECT_FALSE(widgets.widget_windows_empty());

  const auto identity = widgets.check_widget_key("deskwidget-2", "key-two");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->app_id, 7);
  // The task base is 2 to the power of 50, and this is record number 2.
  EXPECT_EQ(identity->task_id, (std::uint64_t{1} << 50) + 2);
  // Label and key must belong to the same record; an empty key proves nothing.
  for (auto [label, key] : {std::pair{"deskwidget-1", "key-two"},
                            {"deskwidget-2", "key-one"},
                            {"deskwidget-3", ""},
                            {"deskwidget-9", "key-one"},
                            {"deskwidget-1", "key-on"}}) {
    const auto refused = widgets.check_widget_key(label, key);
    ASSERT_FALSE(refused) << label << " " << key;
    EXPECT_EQ(refused.error().message, "unauthorized");
    EXPECT_FALSE(widgets.matches(label, key));
  }
  EXPECT_TRUE(widgets.matches("deskwidget-1", "key-one"));

  // An app can have a widget and an app window at the same time, and the flag decides which label
  // is returned. App 8 has only a widget, so asking for its app window gives nothing.
  EXPECT_EQ(widgets.find_widget_label(7, false), "deskwidget-1");
  EXPECT_EQ(widgets.find_widget_label(7, true), "deskwidget-2");
  EXPECT_EQ(widgets.find_widget_label(8, true), std::nullopt);

  EXPECT_TRUE(widgets.remove("deskwidget-1"));
  // Removing a record ends its key's validity at once.
  EXPECT_FALSE(widgets.matches("deskwidget-1", "key-one"));
  EXPECT_EQ(widgets.find_widget_label(7, false), std::nullopt);

  EXPECT_TRUE(widgets.current_widget_theme().is_null());
  widgets.set_theme({{"dark", true}});
  EXPECT_EQ(widgets.current_widget_theme(), nlohmann::json({{"dark", true}}));
}

TEST(DesktopWidgets, WindowNumbersOnlyGrow) {
  const auto first = next_desktop_widget_number();
  // Compared with the first number taken and not with 1, since other code in the same process may
  // already have drawn numbers.
  EXPECT_GE(first, 1u);
  EXPECT_EQ(next_desktop_widget_number(), first + 1);
}

TEST(DesktopWidgets, GuardWithoutTheToken) {
  auto state = make_app_state("token", Config{});
  EXPECT_TRUE(guard_signed_in_unlocked(*state));
  testing::set_vault_locked(*state, true);
  EXPECT_EQ(guard_signed_in_unlocked(*state).error().message, "locked");
  // Signing in with nullopt signs the person out. The vault is still locked at this point, so
  // signed_out takes precedence over locked.
  testing::sign_in(*state, std::nullopt);
  EXPECT_EQ(guard_signed_in_unlocked(*state).error().message, "signed_out");
}

TEST(DesktopWidgetsFile, WrittenInOrderAndReadBack) {
  doskel::testing::TempDir dir;
  // The data folder does not exist yet, so saving has to create it.
  const fs::path path = dir / "data" / "desktop-widgets.json";
  DesktopWidgets widgets;
  save_desktop_widgets(widgets, path);
  // An empty set is written as an empty list, not skipped.
  EXPECT_EQ(read_text(path), "[]");

  widgets.add(widget(1, 5, false, "a"));
  auto pinned = widget(2, -6, false, "b");
  pinned.pinned = true;
  widgets.add(pinned);
  widgets.add(widget(3, 9, true, "c"));  // an app window: never saved
  ASSERT_TRUE(widgets.set_position("deskwidget-2", {10, 20, 420, 600}));
  // Moving a label that has no record reports false and adds nothing.
  EXPECT_FALSE(widgets.set_position("deskwidget-8", {1, 1, 1, 1}));
  save_desktop_widgets(widgets, path);
  // Members without a value are left out: the first entry has no place and is not pinned, so only
  // its app_id is written. Entries keep the order in which they were added.
  EXPECT_EQ(read_text(path),
            "[\n  {\n    \"app_id\": 5\n  },\n  {\n    \"app_id\": -6,\n    \"x\": 10,\n    \"y\": 20,\n"
            "    \"w\": 420,\n    \"h\": 600,\n    \"pinned\": true\n  }\n]");
  const std::vector<DesktopWidgetEntry> expected{{5, false}, {-6, true, 10, 20, 420u, 600u}};
  EXPECT_EQ(read_desktop_widget_entries(path), expected);
}

TEST(DesktopWidgetsFile, ReaderTakesAllOrNothing) {
  doskel::testing::TempDir dir;
  const fs::path path = dir / "desktop-widgets.json";
  struct Case {
    const char* text;
    std::vector<DesktopWidgetEntry> entries;
  };
  // A bad or incomplete place costs an entry only its place, while a fault in app_id or pinned
  // empties the whole result. 2147483648 is one more than a signed 32-bit integer holds, and
  // 9223372036854775808 one more than a signed 64-bit integer holds.
  const Case cases[] = {
      {R"([{"app_id":3,"pinned":true,"x":-20,"y":10,"w":300,"h":200},{"app_id":-4}])",
       {{3, true, -20, 10, 300u, 200u}, {-4, false}}},
      {R"([{"app_id":3,"x":1,"y":2,"w":3}])", {{3, false}}},                 // three of four: no place
      {R"([{"app_id":3,"x":1,"y":2,"w":-3,"h":4}])", {{3, false}}},          // one does not fit
      {R"([{"app_id":3,"x":2147483648,"y":2,"w":3,"h":4}])", {{3, false}}},  // nor here
      {R"([{"app_id":3,"other":{"app_id":1,"app_id":2}}])", {{3, false}}},   // not an entry's member
      {R"([{"app_id":3},{"pinned":true}])", {}},                             // one lacks app_id
      {R"([{"app_id":3},{"app_id":4,"app_id":5}])", {}},                     // app_id twice
      {R"([{"app_id":3,"pinned":true,"pinned":false}])", {}},                // pinned twice
      {R"([{"app_id":3,"pinned":1}])", {}},
      {R"([{"app_id":9223372036854775808}])", {}},
      {R"({"app_id":3})", {}},
      {"[{", {}},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::trunc) << c.text;
    EXPECT_EQ(read_desktop_widget_entries(path), c.entries) << c.text;
  }
}

TEST(DesktopWidgetsFile, BurstOfRequestsWritesOnce) {
  DesktopWidgets widgets;
  // Holds the writer in its waiting step until all ten requests are in. Without it the first write
  // could finish early and a later request would rightly schedule a second.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> writes{0};
  std::promise<void> written;
  auto save = [&] {
    writes.fetch_add(1);
    written.set_value();
  };
  // True means that this call scheduled the write, false that it joined one already waiting. The
  // second argument takes the place of the pause before writing.
  EXPECT_TRUE(widgets.save_later(save, [opened] { opened.wait(); }));
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(widgets.save_later(save, [opened] { opened.wait(); }));
  gate.set_value();
  written.get_future().wait();
  EXPECT_EQ(writes.load(), 1);

  // Once the writer has cleared the request, the next move schedules anew.
  std::promise<void> second;
  // The save itself reports that it ran, and this call may follow before that save has returned.
  // The request must therefore be cleared before saving, so that a move made during a write is not
  // lost.
  EXPECT_TRUE(widgets.save_later([&] { second.set_value(); }, [] {}));
  second.get_future().wait();
}

TEST(DesktopWidgetsFile, ABurstOfMovesWritesOnceWithTheLastPlace) {
  doskel::testing::TempDir dir;
  const fs::path path = dir / "desktop-widgets.json";
  DesktopWidgets widgets;
  widgets.add(widget(1, 5, false, "a"));
  widgets.add(widget(2, 9, true, "b"));
  AppWindowRects app_rects(dir / "app-windows.json", [] {});

  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> writes{0};
  std::promise<void> written;
  auto save = [&] {
    save_desktop_widgets(widgets, path);
    // A promise can be set only once, so only the first write sets it, while the counter still
    // reveals extra ones.
    if (writes.fetch_add(1) == 0) written.set_value();
  };
  for (int i = 0; i < 10; ++i)
    EXPECT_EQ(widget_window_moved(widgets, app_rects, "deskwidget-1", {i, 2 * i, 300, 200}, save,
                                  [opened] { opened.wait(); }),
              i == 0)
        << i;
  // The gate is still closed, so none of the ten moves may have touched the file.
  EXPECT_FALSE(fs::exists(path));
  gate.set_value();
  written.get_future().wait();
  EXPECT_EQ(writes.load(), 1);
  // The write copies the records when it runs: the tenth place, not the first.
  const std::vector<DesktopWidgetEntry> expected{{5, false, 9, 18, 300u, 200u}};
  // The last move had i = 9, which gives x = 9 and y = 2 * 9 = 18.
  EXPECT_EQ(read_desktop_widget_entries(path), expected);

  // An app window's place is kept per app and never reaches the widgets' file.
  EXPECT_FALSE(widget_window_moved(widgets, app_rects, "deskwidget-2", {7, 8, 400, 500}, save, [] {}));
  // The place is stored under the app's id, 9, and not under the window's label.
  EXPECT_EQ(app_rects.find(9), (WindowRect{7, 8, 400, 500}));
  EXPECT_EQ(writes.load(), 1);
}

TEST(DesktopWidgetsFile, OverlappingWritersLeaveAWholeNewestFile) {
  doskel::testing::TempDir dir;
  const fs::path path = dir / "desktop-widgets.json";
  DesktopWidgets widgets;
  for (std::uint32_t n = 1; n <= 20; ++n) widgets.add(widget(n, n, false, "k"));
  std::vector<std::thread> writers;
  // Eight threads save while this one moves every widget, so a write may catch some widgets before
  // their move and others after it. Only the number of entries is certain, which is why places are
  // not compared.
  for (int i = 0; i < 8; ++i) writers.emplace_back([&] { save_desktop_widgets(widgets, path); });
  for (std::uint32_t n = 1; n <= 20; ++n)
    widgets.set_position("deskwidget-" + std::to_string(n), {1, 2, 3, 4});
  for (auto& t : writers) t.join();
  EXPECT_EQ(read_desktop_widget_entries(path).size(), 20u);
  // A single directory entry means that the writers left no temporary files beside the finished
  // one.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace doskel::app
