// split_ui, apps_open and read_window as a turn runs them: over the task's
// screen, a real library file and the events the front end receives.
#include <gtest/gtest.h>

#include <memory>

#include "app/agent/turn/builtin_tools.hpp"
#include "app/agent/turn/windows/open_library_app.hpp"
#include "core/connectors/app_library/app_library_connector.hpp"
#include "turn_fixture.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using testing::EventLog;

const std::string kGiveHtml =
    "Give `html` to open a window, `window` with `beside` + `side` to move it or with `share` to size it, or "
    "`close: true`.";

// The connectors of this run: the App library connector, set up or not.
class LibraryConnectors final : public core::connectors::ConnectorRegistry {
 public:
  std::vector<std::shared_ptr<const core::connectors::Connector>> all_connectors() const override {
    return {std::make_shared<core::AppLibraryConnector>()};
  }
  Result<core::connectors::ConnectorValues> connector_values_for_use(
      std::span<const store::ConnectorState>, const core::connectors::Connector&) const override {
    if (!set_up) return fail("App library: not set up.");
    return core::connectors::ConnectorValues{{"access", "Read and write"}};
  }
  Result<core::connectors::ConnectorValues> load_connector_values(
      std::span<const store::ConnectorState>, const core::connectors::Connector&) const override {
    return core::connectors::ConnectorValues{};
  }
  bool set_up = true;
};

class WindowTools : public testing::TurnFixture {
 protected:
  WindowTools() { services.connectors = &connectors; }

  ToolAnswer split(const json& input) { return run_builtin_tool(turn, "split_ui", input); }

  void open_windows(int count) {
    for (int n = 1; n <= count; ++n) {
      const ToolAnswer opened = split(
          {{"window", n}, {"html", "<p>" + std::to_string(n) + "</p>"}, {"title", "W" + std::to_string(n)}});
      ASSERT_FALSE(opened.is_error) << opened.text;
    }
  }

  core::screen::WindowRect rect(std::uint64_t n) {
    for (const auto& r : core::screen::window_rects(screen.tree))
      if (r.window == n) return r;
    ADD_FAILURE() << "no window " << n;
    return {};
  }

  core::screen::TiledScreen& screen = conversation.screen;
  LibraryConnectors connectors;
};

TEST_F(WindowTools, InputChecksComeInOrderAndRefuseBeforeAnythingChanges) {
  open_windows(2);
  const core::screen::TiledScreen before = screen;
  struct Case {
    json input;
    std::string error;
  } cases[] = {
      {{{"widths", nullptr}, {"html", "<p>x</p>"}, {"window", 3}}, ""},
      {{{"widths", json::array()}, {"side", "nowhere"}, {"share", 1}},
       "`widths` and `heights` are not used any more: place a window with `beside` + `side`, and size it "
       "with "
       "`share`."},
      {{{"heights", 50}},
       "`widths` and `heights` are not used any more: place a window with `beside` + `side`, "
       "and size it with `share`."},
      {{{"side", "left"}, {"html", "<p>x</p>"}},
       "`beside` must be a window number (0 is the app) and goes with `side`."},
      {{{"beside", -1}, {"side", "left"}},
       "`beside` must be a window number (0 is the app) and goes with `side`."},
      {{{"beside", 1}, {"html", "<p>x</p>"}},
       "`side` must be right, left, below or above and goes with `beside`."},
      {{{"beside", 1}, {"side", "behind"}},
       "`side` must be right, left, below or above and goes with `beside`."},
      {{{"share", 4}, {"window", 1}}, "`share` must be a percentage from 5 to 95."},
      {{{"share", 96}, {"window", 1}}, "`share` must be a percentage from 5 to 95."},
      {{{"share", "50"}, {"window", 1}}, "`share` must be a percentage from 5 to 95."},
      {{{"window", 2}}, kGiveHtml},
      {{{"html", "   "}, {"window", 2}}, kGiveHtml},
      {{{"beside", 0}, {"side", "right"}}, kGiveHtml},
      // A good placement with a refused share changes nothing.
      {{{"html", "<p>x</p>"}, {"window", 3}, {"beside", 1}, {"side", "left"}, {"share", 96}},
       "`share` must be a percentage from 5 to 95."},
      {{{"window", 2}, {"beside", 1}, {"side", "below"}, {"share", 4}},
       "`share` must be a percentage from 5 to 95."},
      {{{"html", "<p>x</p>"}, {"window", 5}},
       "Windows are numbered one after another: 3 is the next one to open (there are 3 now)."},
  };
  for (const auto& c : cases) {
    if (c.error.empty()) continue;
    EventLog splits("agent://split");
    EXPECT_EQ(split(c.input), (ToolAnswer{c.error, true})) << c.input;
    EXPECT_EQ(screen.windows, before.windows) << c.input;
    EXPECT_EQ(screen.tree, before.tree) << c.input;
    EXPECT_TRUE(splits.payloads().empty()) << c.input;
  }
  // `widths` null is no reason to refuse.
  EXPECT_FALSE(split(cases[0].input).is_error);
  EXPECT_EQ(screen.windows.size(), 3u);
}

TEST_F(WindowTools, OpeningTellsTheFrontEndTheLayoutAndTheWindowsPage) {
  EventLog splits("agent://split");
  const ToolAnswer opened =
      split({{"html", "<html><head><title>Chart</title></head><body>c</body></html>"}, {"close", false}});
  EXPECT_FALSE(opened.is_error);
  EXPECT_EQ(opened.text, "Window 1 is open. " + core::screen::describe_screen(screen));
  ASSERT_EQ(screen.windows.size(), 1u);
  EXPECT_EQ(screen.windows[0].title, "Chart");
  EXPECT_FALSE(screen.windows[0].shell);

  const auto payloads = splits.payloads();
  ASSERT_EQ(payloads.size(), 1u);
  EXPECT_EQ(payloads[0]["index"], 1);
  EXPECT_EQ(payloads[0]["title"], "Chart");
  EXPECT_EQ(payloads[0]["task"], 7);
  EXPECT_EQ(payloads[0]["tree"], core::screen::screen_layout_json(screen)["tree"]);
  EXPECT_EQ(state.pages.page_html(payloads[0]["id"].get<std::string>()), screen.windows[0].html);
}

TEST_F(WindowTools, PlacesMovesSizesAndCloses) {
  open_windows(2);
  // " Up " beside window 2: the new window sits above it, in its column.
  ASSERT_FALSE(split({{"html", "<p>3</p>"}, {"window", 3}, {"beside", 2}, {"side", " Up "}}).is_error);
  EXPECT_EQ(rect(3).x, rect(2).x);
  EXPECT_EQ(rect(3).width, rect(2).width);
  EXPECT_LT(rect(3).y, rect(2).y);

  for (double share : {5.0, 50.5, 95.0}) {
    EventLog splits("agent://split");
    const ToolAnswer sized = split({{"window", 3}, {"share", share}});
    ASSERT_FALSE(sized.is_error) << share << ": " << sized.text;
    EXPECT_EQ(sized.text, core::screen::describe_screen(screen));
    ASSERT_EQ(splits.payloads().size(), 1u);
    EXPECT_FALSE(splits.payloads()[0].contains("index"));
  }

  ASSERT_FALSE(split({{"window", 1}, {"beside", 0}, {"side", "below"}}).is_error);
  EXPECT_EQ(rect(1).x, rect(0).x);
  EXPECT_GT(rect(1).y, rect(0).y);

  {
    EventLog splits("agent://split");
    EXPECT_EQ(split({{"close", true}, {"window", 7}}),
              (ToolAnswer{"There is no window 7 (there are 4 now).", true}));
    const ToolAnswer closed = split({{"close", true}, {"window", 2}});
    EXPECT_EQ(closed, (ToolAnswer{"Window 2 is closed. " + core::screen::describe_screen(screen), false}));
    ASSERT_EQ(splits.payloads().size(), 1u);
    EXPECT_EQ(splits.payloads()[0]["close"], 2);
    EXPECT_EQ(screen.windows.size(), 2u);
  }
  EventLog splits("agent://split");
  EXPECT_EQ(split({{"close", true}}),
            (ToolAnswer{"Every extra window is closed; only the app is on screen.", false}));
  EXPECT_TRUE(screen.windows.empty());
  ASSERT_EQ(splits.payloads().size(), 1u);
  EXPECT_EQ(splits.payloads()[0], (json{{"close", "all"}, {"task", 7}}));
}

TEST_F(WindowTools, ASplitThatWouldLeaveAWindowTooSmallIsRefused) {
  // Each window opens to the right of the last one and takes half of it.
  for (int n = 1; n <= 3; ++n) {
    const ToolAnswer opened =
        split({{"window", n}, {"html", "<p>x</p>"}, {"beside", n - 1}, {"side", "right"}});
    ASSERT_FALSE(opened.is_error) << n << ": " << opened.text;
  }
  const auto before = core::screen::window_rects(screen.tree);
  EventLog splits("agent://split");
  const ToolAnswer refused = split({{"window", 4}, {"html", "<p>x</p>"}, {"beside", 3}, {"side", "right"}});
  EXPECT_TRUE(refused.is_error);
  EXPECT_TRUE(refused.text.starts_with("Window ")) << refused.text;
  EXPECT_NE(refused.text.find(" pixels on a 1280 \u00d7 800 screen, smaller than the 120 \u00d7 80 a window "
                              "needs, so nothing changed."),
            std::string::npos)
      << refused.text;
  EXPECT_EQ(screen.windows.size(), 3u);
  EXPECT_EQ(core::screen::window_rects(screen.tree).size(), before.size());
  EXPECT_TRUE(splits.payloads().empty());
  // Beside a larger window there is room.
  EXPECT_FALSE(split({{"window", 4}, {"html", "<p>x</p>"}, {"beside", 0}, {"side", "below"}}).is_error);
}

TEST_F(WindowTools, AppsOpenChecksTheConnectorAndTheId) {
  const std::int64_t id = add_app("Budget", "<p>budget</p>");
  struct Case {
    json input;
    std::string error;
  } cases[] = {
      {{{"id", 12.5}}, "Missing integer argument `id`."},
      {{{"id", "1"}}, "Missing integer argument `id`."},
      {{{"id", id + 100}}, "There is no app #" + std::to_string(id + 100) + " in the library."},
      {{{"id", id}, {"window", 2}},
       "Windows are numbered one after another: 1 is the next one to open (there are 1 now)."},
      {{{"id", id}, {"window", 100}},
       "`window` must be a window number: 0 for the app itself, 1, 2, \xE2\x80\xA6 for the others."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_builtin_tool(turn, "apps_open", c.input), (ToolAnswer{c.error, true})) << c.input;

  connectors.set_up = false;
  EXPECT_EQ(run_builtin_tool(turn, "apps_open", {{"id", id}}),
            (ToolAnswer{
                "The App library connector is not set up. Ask the user to type /connectors to configure it.",
                true}));
  services.connectors = nullptr;
  EXPECT_TRUE(run_builtin_tool(turn, "apps_open", {{"id", id}}).is_error);
  EXPECT_FALSE(turn.screen_app);
  EXPECT_TRUE(screen.windows.empty());
}

TEST_F(WindowTools, AppsOpenIntoWindowZeroMakesItTheTasksApp) {
  const std::int64_t id = add_app("Budget", "<p>budget</p>");
  EventLog renders("agent://render");
  EXPECT_EQ(run_builtin_tool(turn, "apps_open", {{"id", id}}),
            (ToolAnswer{"\"Budget\" is now in window 0.", false}));
  ASSERT_TRUE(turn.screen_app);
  EXPECT_EQ(turn.screen_app->id, id);
  ASSERT_EQ(renders.payloads().size(), 1u);
  EXPECT_EQ(renders.payloads()[0]["title"], "Budget");
  EXPECT_EQ(state.pages.page_html(renders.payloads()[0]["id"].get<std::string>()), "<p>budget</p>");

  // A later page of the turn keeps the library app's title.
  ASSERT_FALSE(
      run_builtin_tool(turn, "render_ui", {{"html", "<p>changed</p>"}, {"title", "Other"}}).is_error);
  ASSERT_EQ(renders.payloads().size(), 2u);
  EXPECT_EQ(renders.payloads()[1]["title"], "Budget");
  EXPECT_EQ(turn.page->title, "Budget");
}

TEST_F(WindowTools, AppsOpenIntoAnExtraWindowLeavesTheTasksAppAlone) {
  const std::int64_t id = add_app("Budget", "<p>budget</p>");
  auto used = [&] {
    auto infos = state.store->app_infos("", 10);
    return infos && !infos->empty() ? infos->front().use_count : -1;
  };
  const std::int64_t uses_before = used();
  EventLog splits("agent://split");
  const ToolAnswer shown = run_builtin_tool(turn, "apps_open", {{"id", id}, {"window", 1}});
  EXPECT_EQ(shown,
            (ToolAnswer{"\"Budget\" is now in window 1. " + core::screen::describe_screen(screen), false}));
  EXPECT_FALSE(turn.screen_app);
  ASSERT_EQ(screen.windows.size(), 1u);
  EXPECT_EQ(screen.windows[0].html, "<p>budget</p>");
  ASSERT_EQ(splits.payloads().size(), 1u);
  EXPECT_EQ(splits.payloads()[0]["index"], 1);
  EXPECT_EQ(splits.payloads()[0]["title"], "Budget");
  EXPECT_EQ(used(), uses_before + 1);
}

TEST_F(WindowTools, ReadWindowShowsTheTurnsPageOrTheLibraryApp) {
  const std::int64_t id = add_app("Budget", "<p>budget</p>");
  open_windows(1);
  EXPECT_EQ(run_builtin_tool(turn, "read_window", {{"window", 1}}),
            (ToolAnswer{"Window 1 (\"W1\") shows this HTML document:\n\n<p>1</p>", false}));
  EXPECT_EQ(run_builtin_tool(turn, "read_window", {{"window", 3}}),
            (ToolAnswer{"There is no window 3. " + core::screen::describe_screen(screen), true}));

  turn.screen_app = CurrentApp{id, "Budget"};
  EXPECT_EQ(run_builtin_tool(turn, "read_window", {{"window", 0}}),
            (ToolAnswer{"Window 0 (\"Budget\") shows this HTML document:\n\n<p>budget</p>", false}));
  turn.page = TurnPage{"Fresh", "<p>fresh</p>"};
  EXPECT_EQ(run_builtin_tool(turn, "read_window", {{"window", 0}}),
            (ToolAnswer{"Window 0 (\"Fresh\") shows this HTML document:\n\n<p>fresh</p>", false}));
}

}  // namespace
}  // namespace doskel::app
