#include <gtest/gtest.h>

#include "core/screen/tiled_screen.hpp"
#include "store/layout/tiling.hpp"

namespace doskel::core::screen {
namespace {

Window page(std::uint64_t n) {
  return Window{"W" + std::to_string(n), "<p>" + std::to_string(n) + "</p>", false};
}

// Windows 1 to `count` opened one after another without a place.
TiledScreen opened(std::size_t count, std::uint64_t columns = 4) {
  TiledScreen screen;
  for (std::uint64_t n = 1; n <= count; ++n)
    EXPECT_EQ(screen_put_window(screen, n, page(n), std::nullopt, columns), true);
  return screen;
}

Node split(std::string direction, std::vector<std::uint32_t> sizes, std::vector<Node> children) {
  return Node{false, 0, std::move(direction), std::move(sizes), std::move(children)};
}
Node leaf(std::uint64_t n) { return Node::leaf(n); }

TEST(TiledScreen, FreshScreenIsTheAppAlone) {
  TiledScreen screen;
  EXPECT_EQ(describe_screen(screen), "Only window 0 (the app) is on screen.");
  EXPECT_EQ(screen_layout_json(screen), nlohmann::json::parse(R"({"columns":4,"tree":0,"pending":null})"));
}

// The arrangements that opening windows without a place leads to.
TEST(TiledScreen, WindowsOpenedWithoutAPlace) {
  struct Case {
    std::size_t count;
    std::uint64_t columns;
    std::uint64_t kept_columns;
    std::string tree;
  };
  const Case cases[] = {
      {1, 0, 1, "down[50% 0, 50% 1]"},
      {1, 25, 20, "right[50% 0, 50% 1]"},
      {2, 4, 4, "right[34% 0, 33% 1, 33% 2]"},
      {5, 4, 4, "down[50% right[25% 0, 25% 1, 25% 2, 25% 3], 50% right[50% 4, 50% 5]]"},
      {3, 1, 1, "down[25% 0, 25% 1, 25% 2, 25% 3]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tree);
    TiledScreen screen = opened(c.count, c.columns);
    EXPECT_EQ(screen.columns, c.kept_columns);
    EXPECT_EQ(tree_text(screen.tree), c.tree);
    EXPECT_FALSE(check_screen(screen));
  }
}

TEST(TiledScreen, ALaterColumnSettingDoesNotReachAnOpenScreen) {
  TiledScreen screen = opened(1, 2);
  ASSERT_TRUE(screen_put_window(screen, 2, page(2), std::nullopt, 4).has_value());
  EXPECT_EQ(screen.columns, 2u);
  EXPECT_EQ(tree_text(screen.tree), "down[50% right[50% 0, 50% 1], 50% 2]");
}

TEST(TiledScreen, AnOddShapePutsTheNewWindowBesideTheLargest) {
  struct Case {
    std::size_t open;
    Node tree;
    std::string after;
  };
  const Case cases[] = {
      // Window 0 is the largest and taller than wide on a 16:9 stage.
      {2, split("right", {40, 30, 30}, {leaf(0), leaf(2), leaf(1)}),
       "right[40% down[50% 0, 50% 3], 30% 2, 30% 1]"},
      {2, split("down", {60, 40}, {leaf(0), split("right", {50, 50}, {leaf(1), leaf(2)})}),
       "down[60% right[50% 0, 50% 3], 40% right[50% 1, 50% 2]]"},
      // Equal areas: the later window in reading order wins.
      {1, split("right", {50, 50}, {leaf(1), leaf(0)}), "right[50% 1, 50% down[50% 0, 50% 2]]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.after);
    TiledScreen screen = opened(c.open);
    screen.tree = c.tree;
    ASSERT_TRUE(screen_put_window(screen, c.open + 1, page(c.open + 1), std::nullopt, 4).has_value());
    EXPECT_EQ(tree_text(screen.tree), c.after);
  }
}

TEST(TiledScreen, PlacesAndTheWaitingRoom) {
  TiledScreen screen = opened(1);
  ASSERT_TRUE(screen_put_window(screen, 2, page(2), Place{0, Side::Above}, 4).has_value());
  EXPECT_EQ(tree_text(screen.tree), "right[50% down[50% 2, 50% 0], 50% 1]");
  screen.pending = Place{1, Side::Left};
  EXPECT_EQ(
      describe_screen(screen),
      "3 windows (0 is the app), tiled as right[50% down[50% 2, 50% 0], 50% 1]. The user made room to the "
      "left of window 1 for the next window: a new window opened without `beside` goes there.");
  ASSERT_TRUE(screen_put_window(screen, 3, page(3), std::nullopt, 4).has_value());
  EXPECT_FALSE(screen.pending);
  EXPECT_EQ(tree_text(screen.tree), "right[50% down[50% 2, 50% 0], 25% 3, 25% 1]");
  // A place beside a window that is not on screen changes nothing.
  const TiledScreen before = screen;
  EXPECT_EQ(screen_put_window(screen, 4, page(4), Place{7, Side::Right}, 4).error().message,
            "There is no window 7; the windows on screen are 0 to 3.");
  EXPECT_EQ(screen.windows, before.windows);
}

TEST(TiledScreen, PutWindowRefusals) {
  TiledScreen one = opened(1);
  EXPECT_EQ(screen_put_window(one, 0, page(0), std::nullopt, 4).error().message,
            "Window 0 is the app itself; use render_ui for it.");
  EXPECT_EQ(screen_put_window(one, 3, page(3), std::nullopt, 4).error().message,
            "Windows are numbered one after another: 2 is the next one to open (there are 2 now).");
  TiledScreen full = opened(99);
  EXPECT_EQ(screen_put_window(full, 100, page(100), std::nullopt, 4).error().message,
            "A screen holds at most 100 windows.");
  EXPECT_EQ(full.windows.size(), 99u);
  EXPECT_FALSE(check_screen(full));
}

TEST(TiledScreen, ReplacingKeepsThePlaceAndTheWaitingRoom) {
  TiledScreen screen = opened(2);
  screen.pending = Place{2, Side::Below};
  EXPECT_EQ(screen_put_window(screen, 1, Window{"New", "<p>new</p>", true}, std::nullopt, 4), false);
  EXPECT_EQ(screen.windows[0], (Window{"New", "<p>new</p>", true}));
  EXPECT_EQ(screen.pending, (Place{2, Side::Below}));
  EXPECT_EQ(tree_text(screen.tree), "right[34% 0, 33% 1, 33% 2]");
}

TEST(TiledScreen, ParseWindowNumber) {
  struct Case {
    const char* arguments;
    std::optional<std::uint64_t> number;
  };
  const Case cases[] = {{"{}", 1},
                        {R"({"window":null})", 1},
                        {R"({"window":0})", 0},
                        {R"({"window":99})", 99},
                        {R"({"window":100})", {}},
                        {R"({"window":-1})", {}},
                        {R"({"window":2.5})", {}},
                        {R"({"window":"2"})", {}},
                        {R"({"window":true})", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    auto got = parse_window_number(nlohmann::json::parse(c.arguments), 1);
    if (c.number)
      EXPECT_EQ(got.value(), *c.number);
    else
      EXPECT_EQ(got.error().message,
                "`window` must be a window number: 0 for the app itself, 1, 2, … for the others.");
  }
}

TEST(TiledScreen, SharesOfNewChildren) {
  EXPECT_EQ(layout::share_percentages({1, 1, 1}, 5).value(), (std::vector<std::uint32_t>{34, 33, 33}));
  EXPECT_EQ(layout::share_percentages({1, 1000}, 5).value(), (std::vector<std::uint32_t>{5, 95}));
  EXPECT_EQ(sizes_with_new_child({50, 50}, 0, 1, false).value(), (std::vector<std::uint32_t>{25, 25, 50}));
  EXPECT_EQ(sizes_with_new_child({50, 50}, 1, 2, true).value(), (std::vector<std::uint32_t>{34, 33, 33}));
}

TEST(TiledScreen, ClosingRenumbersAndMovesTheWaitingRoom) {
  TiledScreen screen = opened(4);  // down[right[0 1 2 3], 4]
  screen.pending = Place{3, Side::Right};
  ASSERT_TRUE(screen_close_window(screen, 2).has_value());
  EXPECT_EQ(
      (std::vector<std::string>{screen.windows[0].title, screen.windows[1].title, screen.windows[2].title}),
      (std::vector<std::string>{"W1", "W3", "W4"}));
  EXPECT_EQ(tree_text(screen.tree), "down[50% right[34% 0, 33% 1, 33% 2], 50% 3]");
  EXPECT_EQ(screen.pending, (Place{2, Side::Right}));

  ASSERT_TRUE(screen_close_window(screen, 2).has_value());
  EXPECT_FALSE(screen.pending);

  // A split left with one child gives way to it.
  TiledScreen two = opened(1);
  ASSERT_TRUE(screen_close_window(two, 1).has_value());
  EXPECT_EQ(tree_text(two.tree), "0");

  EXPECT_EQ(screen_close_window(two, 0).error().message, "Window 0 is the app itself and cannot be closed.");
  EXPECT_EQ(screen_close_window(two, 1).error().message, "There is no window 1 (there are 1 now).");
}

TEST(TiledScreen, MovingAndSwapping) {
  TiledScreen screen = opened(2);
  EXPECT_EQ(screen_move_window(screen, 2, Place{2, Side::Below}).error().message,
            "A window cannot be placed next to itself.");
  EXPECT_EQ(screen_move_window(screen, 3, Place{0, Side::Below}).error().message,
            "There is no window 3; the windows on screen are 0 to 2.");
  EXPECT_EQ(screen_move_window(screen, 1, Place{4, Side::Below}).error().message,
            "There is no window 4; the windows on screen are 0 to 2.");
  ASSERT_TRUE(screen_move_window(screen, 2, Place{0, Side::Below}).has_value());
  EXPECT_EQ(tree_text(screen.tree), "right[51% down[50% 0, 50% 2], 49% 1]");

  swap_window_leaves(screen.tree, 0, 1);
  EXPECT_EQ(tree_text(screen.tree), "right[51% down[50% 1, 50% 2], 49% 0]");

  TiledScreen alone;
  EXPECT_EQ(screen_move_window(alone, 0, Place{1, Side::Right}).error().message,
            "Only window 0 (the app) is on screen.");
}

TEST(TiledScreen, SettingAShare) {
  struct Case {
    double percent;
    std::string tree;
  };
  for (const Case& c :
       {Case{1, "right[95% 0, 5% 1]"}, Case{150, "right[5% 0, 95% 1]"}, Case{30, "right[70% 0, 30% 1]"}}) {
    SCOPED_TRACE(c.percent);
    TiledScreen screen = opened(1);
    ASSERT_TRUE(screen_set_share(screen, 1, c.percent).has_value());
    EXPECT_EQ(tree_text(screen.tree), c.tree);
  }
  TiledScreen alone;
  EXPECT_EQ(screen_set_share(alone, 0, 50).error().message,
            "The app is alone on screen; there is nothing to share.");
}

TEST(TiledScreen, UnsoundTreesAreRefusedAndRepaired) {
  TiledScreen twice = opened(2);
  twice.tree = split("right", {50, 50}, {leaf(0), leaf(2)});
  twice.tree.children.push_back(leaf(2));
  twice.tree.sizes = {34, 33, 33};
  EXPECT_EQ(check_screen(twice), "The tree must hold windows 0 to 2 once each.");
  repair_screen_tree(twice);
  EXPECT_EQ(tree_text(twice.tree), "right[34% 0, 33% 1, 33% 2]");

  TiledScreen gone = opened(1);
  gone.pending = Place{5, Side::Right};
  gone.tree = split("right", {40, 40}, {leaf(0), leaf(1)});
  EXPECT_EQ(check_screen(gone), "The room waiting for a window is next to a window that is gone.");
  gone.pending.reset();
  EXPECT_EQ(check_screen(gone), "Every split needs two or more children with sizes adding up to 100.");
  repair_screen_tree(gone);
  EXPECT_EQ(tree_text(gone.tree), "right[50% 0, 50% 1]");

  Node nested = split("right", {50, 50}, {leaf(0), split("right", {50, 50}, {leaf(1), leaf(2)})});
  layout::normalize_tree(nested);
  EXPECT_EQ(tree_text(nested), "right[50% 0, 25% 1, 25% 2]");
}

TEST(TiledScreen, TextsAndJsonForms) {
  EXPECT_EQ(tree_text(split("down", {60}, {leaf(0), leaf(1)})), "down[60% 0]");
  TiledScreen screen = opened(1);
  screen.pending = Place{1, Side::Below};
  EXPECT_EQ(screen_layout_json(screen),
            nlohmann::json::parse(R"({"columns":4,"tree":{"split":"right","sizes":[50,50],"children":[0,1]},
                                      "pending":{"beside":1,"side":"below"}})"));
  EXPECT_EQ(read_window_text(screen, nlohmann::json::parse(R"({"window":1})"), std::nullopt).value(),
            "Window 1 (\"W1\") shows this HTML document:\n\n<p>1</p>");
  EXPECT_EQ(read_window_text(screen, nlohmann::json::object(), std::nullopt).error().message,
            "Give `window`: 0 for the app itself, 1, 2, … for the others.");
  EXPECT_EQ(read_window_text(screen, nlohmann::json::parse(R"({"window":0})"), std::nullopt).error().message,
            "Window 0's page is not available here.");
  EXPECT_EQ(
      read_window_text(screen, nlohmann::json::parse(R"({"window":0})"), AppPage{"App", "<p>a</p>"}).value(),
      "Window 0 (\"App\") shows this HTML document:\n\n<p>a</p>");
  EXPECT_EQ(read_window_text(screen, nlohmann::json::parse(R"({"window":2})"), std::nullopt).error().message,
            "There is no window 2. " + describe_screen(screen));
}

TEST(TiledScreen, PlaceholderWindows) {
  auto [title, window] = placeholder_window(3);
  EXPECT_EQ(title, "Window 3");
  EXPECT_TRUE(window.shell);
  EXPECT_EQ(window.html,
            "<div style=\"position:fixed;inset:0;display:grid;place-items:center;font:600 15px "
            "system-ui,sans-serif;opacity:.45\">Window 3</div>");
  EXPECT_TRUE(is_placeholder_window(window));
  window.title = "Window 4";
  EXPECT_FALSE(is_placeholder_window(window));
}

}  // namespace
}  // namespace doskel::core::screen
