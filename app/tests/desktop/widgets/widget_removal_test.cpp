/*
 * Checks what goes away with a widget: its registration, its line in the saved list, and the page,
 * waiting card, session grant and session held under its task id. The fixture gives three widgets
 * the same set of belongings, so a test can drop one and look at what the others keep. Dropping
 * goes through drop_desktop_widget, or through the close request, which does nothing during a
 * quit.
 */
#include "app/desktop/widgets/widget_removal.hpp"
#include "app/setup/app_state_setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "app/agent/turn/turn_control.hpp"
#include "app/state/events/events.hpp"
#include "app/setup/desktop_widget_list.hpp"
#include "app/state/app_state.hpp"
#include "base/files/atomic_file.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;

// Label, key and task id all follow from n: widget(1, 5, false) is "deskwidget-1" with "key-1"
// under task kWidgetTaskBase + 1, showing app 5.
DesktopWidget widget(std::uint32_t n, std::int64_t app_id, bool app_window) {
  DesktopWidget w;
  w.label = "deskwidget-" + std::to_string(n);
  w.key = "key-" + std::to_string(n);
  w.app_id = app_id;
  w.task_id = kWidgetTaskBase + n;
  w.app_window = app_window;
  return w;
}

// The "approval://clear" payloads as the views would receive them.
class Clears {
 public:
  Clears() {
    id_ = event_hub().listen("approval://clear", [this](const json& payload) {
      std::lock_guard lock(mutex_);
      seen_.push_back(payload);
    });
  }
  // The listener captures this object, so it must be gone from the hub before the members are.
  ~Clears() { event_hub().unlisten(id_); }
  std::vector<json> seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

 private:
  std::mutex mutex_;
  std::vector<json> seen_;
  EventHub::ListenerId id_ = 0;
};

// Two desktop widgets and an app window, each with a page, a waiting card, a
// session grant and a session; the file written with both desktop widgets.
class WidgetRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& w : {widget(1, 5, false), widget(2, 6, false), widget(3, 7, true)}) {
      widgets.add(w);
      pages[w.label] = state->pages.register_page(w.task_id, "<p>" + w.label + "</p>");
      state->approvals.session_grants.with([&](auto& grants) { grants.insert({w.task_id, "cmd:ls"}); });
      (void)task_session(*state, w.task_id);
    }
    // App windows are left out of the file: of apps 5, 6 and 7, only 5 and 6 are saved.
    save_desktop_widgets(widgets, file);
  }

  bool has_grant(std::uint64_t task) {
    bool found = false;
    state->approvals.session_grants.with([&](auto& grants) { found = grants.contains({task, "cmd:ls"}); });
    return found;
  }
  // Needs the file to exist: the outer * takes the read result, the inner one the text, which is
  // absent for a missing file.
  std::string file_text() { return **read_whole_file(file); }
  std::vector<std::int64_t> saved_apps() {
    std::vector<std::int64_t> apps;
    for (const auto& entry : read_desktop_widget_entries(file)) apps.push_back(entry.app_id);
    return apps;
  }

  doskel::testing::TempDir dir;
  fs::path file = dir / "desktop-widgets.json";
  std::unique_ptr<AppState> state = make_app_state("token", Config{});
  DesktopWidgets widgets;
  std::map<std::string, std::string> pages;  // label -> page id
};

TEST_F(WidgetRemoval, DropsThePagesCardsGrantsAndSessionOfThatWidgetOnly) {
  Clears clears;
  auto mine = state->approvals.pending.ask("card-1", kWidgetTaskBase + 1);
  auto theirs = state->approvals.pending.ask("card-2", kWidgetTaskBase + 2);

  const auto removed = drop_desktop_widget(widgets, state.get(), "deskwidget-1", file);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->app_id, 5);
  EXPECT_FALSE(widgets.find_widget("deskwidget-1"));
  EXPECT_EQ(saved_apps(), std::vector<std::int64_t>{6});

  // The waiting card ends unanswered, which the asker takes as a denial, and
  // the views are told to take it down.
  EXPECT_EQ(mine.wait(), std::nullopt);
  EXPECT_EQ(clears.seen(), std::vector<json>{json({{"ids", {"card-1"}}})});
  EXPECT_FALSE(state->pages.page_html(pages["deskwidget-1"]));
  EXPECT_FALSE(has_grant(kWidgetTaskBase + 1));
  // Removing returns the session or null, so null here means the drop had already taken it. The
  // same call on widget 2 below returns a session, and takes it.
  EXPECT_EQ(remove_task_session(*state, kWidgetTaskBase + 1), nullptr);

  // The other widget keeps all of its own.
  EXPECT_EQ(state->pages.page_html(pages["deskwidget-2"]), "<p>deskwidget-2</p>");
  EXPECT_TRUE(has_grant(kWidgetTaskBase + 2));
  EXPECT_NE(remove_task_session(*state, kWidgetTaskBase + 2), nullptr);
  // Nobody answers card-2, so its task is dropped by hand; otherwise the wait below would not
  // return.
  state->approvals.pending.drop_task(kWidgetTaskBase + 2);
  EXPECT_EQ(theirs.wait(), std::nullopt);

  // A label no longer registered changes nothing, the file included.
  const std::string before = file_text();
  EXPECT_FALSE(drop_desktop_widget(widgets, state.get(), "deskwidget-1", file));
  EXPECT_EQ(file_text(), before);
}

TEST_F(WidgetRemoval, AnAppWindowGoesWithoutTouchingTheFile) {
  // With the file gone, a save during the drop would create it again and be noticed.
  fs::remove(file);
  ASSERT_TRUE(drop_desktop_widget(widgets, state.get(), "deskwidget-3", file));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(state->pages.page_html(pages["deskwidget-3"]));
  EXPECT_FALSE(has_grant(kWidgetTaskBase + 3));
}

TEST_F(WidgetRemoval, ACloseRequestDuringTheQuitKeepsTheWidget) {
  const std::string before = file_text();
  auto waiting = state->approvals.pending.ask("card-1", kWidgetTaskBase + 1);

  // The last argument says the program is quitting. Windows close then too, and removing their
  // widgets would empty the saved list that the next start reads.
  EXPECT_FALSE(drop_widget_on_close_request(widgets, state.get(), "deskwidget-1", file, true));
  EXPECT_TRUE(widgets.find_widget("deskwidget-1"));
  EXPECT_EQ(file_text(), before);
  EXPECT_EQ(saved_apps(), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(state->pages.page_html(pages["deskwidget-1"]), "<p>deskwidget-1</p>");

  // Before the quit the same request removes it.
  ASSERT_TRUE(drop_widget_on_close_request(widgets, state.get(), "deskwidget-1", file, false));
  EXPECT_FALSE(widgets.find_widget("deskwidget-1"));
  EXPECT_EQ(saved_apps(), std::vector<std::int64_t>{6});
  // The card outlived the refused request and ends, unanswered, with the real removal.
  EXPECT_EQ(waiting.wait(), std::nullopt);
}

}  // namespace
}  // namespace doskel::app
