/*
 * Checks the attributes, pictures and window arrangements of apps in a library, then the tiling
 * functions behind the arrangements. Each store test builds its own TestLibrary, adds apps through
 * the store, and uses direct SQL to set up states or to see what was really written. Within a test
 * the steps build on each other, so their order matters; between tests nothing is shared. The
 * tiling test needs no library and calls the layout functions directly.
 */
#include <gtest/gtest.h>

#include "store/layout/tiling.hpp"
#include "store/sqlite/rows.hpp"
#include "support/library_fixture.hpp"
#include "support/must.hpp"

namespace doskel::store {
namespace {

using testing::must;
using testing::TestLibrary;

// Builds an inner node for the trees below; each size belongs to the child at the same place.
Node split(std::string dir, std::vector<std::uint32_t> sizes, std::vector<Node> children) {
  return Node{false, 0, std::move(dir), std::move(sizes), std::move(children)};
}

TEST(AppAttributes, FlagsTextsAndCategories) {
  TestLibrary lib;
  auto& store = lib.store();
  auto id = must(store.insert_app("r", "T", "<p/>", "p", "m", ""));

  EXPECT_FALSE(must(store.app_public(id)));
  EXPECT_TRUE(must(store.set_app_public(id, true)));
  EXPECT_TRUE(must(store.set_app_anon_readable(id, true)));
  EXPECT_TRUE(must(store.set_app_prompts_public(id, true)));
  EXPECT_TRUE(must(store.app_public(id)) && must(store.app_anon_readable(id)) &&
              must(store.app_prompts_public(id)));
  // For an app that does not exist, the write answers false and the read gives false too; neither
  // is an error.
  EXPECT_FALSE(must(store.set_app_public(999, true)));
  EXPECT_FALSE(must(store.app_public(999)));

  EXPECT_TRUE(must(store.set_app_citations(id, "")));
  // Empty citations are kept as an empty text, not turned into none as a blank description is
  // further down.
  EXPECT_EQ(must(store.app_citations(id)), std::optional<std::string>(""));
  EXPECT_TRUE(must(store.set_app_design_system(id, "paper")));
  EXPECT_TRUE(must(store.set_app_design_system(id, std::nullopt)));
  // The second call took the name away again, which is stored as NULL.
  EXPECT_EQ(lib.integer("SELECT design_system IS NULL FROM apps"), 1);

  // At most 500 characters (not bytes), trimmed; blank means none.
  std::string long_text = "  " + std::string(499, 'a') + "\xC3\xA9\xC3\xA9 more";
  // After trimming come 499 letters and two accented ones. The 500th character is the first
  // accented one, two bytes long, so 501 bytes are kept.
  EXPECT_TRUE(must(store.set_app_description(id, long_text)));
  EXPECT_EQ(must(store.app_description(id)), std::optional<std::string>(std::string(499, 'a') + "\xC3\xA9"));
  // The cut at 500 characters ends on the space, which is trimmed as well: 499 remain.
  EXPECT_TRUE(must(store.set_app_description(id, std::string(499, 'b') + " x")));
  EXPECT_EQ(must(store.app_description(id)), std::optional<std::string>(std::string(499, 'b')));
  EXPECT_TRUE(must(store.set_app_description(id, "   ")));
  EXPECT_EQ(must(store.app_description(id)), std::nullopt);

  lib.exec(
      "DELETE FROM categories; INSERT INTO categories VALUES ('other', 12), ('games', 1), ('tools', 3), "
      "('apps', 3)");
  // The order is by number, then by name: games (1), then apps before tools (both 3), then other
  // (12).
  EXPECT_EQ(must(store.categories()), (std::vector<std::string>{"games", "apps", "tools", "other"}));
  EXPECT_TRUE(must(store.set_app_category(id, "games")));
  EXPECT_FALSE(must(store.set_app_category(999, "games")));
  // An unknown category is refused before the app is looked at.
  EXPECT_EQ(store.set_app_category(999, "x'y").error().message,
            "Unknown category \xE2\x80\x9Cx'y\xE2\x80\x9D.");
  EXPECT_EQ(lib.text("SELECT category FROM apps"), "games");

  // From here the app is in the trash. Its public flag was set and its citations were stored, yet
  // they read as false and none, and a write finds no app.
  lib.exec("UPDATE apps SET deleted_at = 1");
  EXPECT_FALSE(must(store.app_public(id)));
  EXPECT_EQ(must(store.app_citations(id)), std::nullopt);
  EXPECT_FALSE(must(store.set_app_citations(id, "c")));
}

TEST(AppAttributes, PicturesAndTheirRevisions) {
  TestLibrary lib;
  auto& store = lib.store();
  auto id = must(store.insert_app("r", "T", "<p/>", "p", "m", ""));
  auto gone = must(store.insert_app("r", "G", "<p>g</p>", "p", "m", ""));
  // Clearing a picture that was never set still answers true.
  EXPECT_TRUE(must(store.set_app_thumb(id, std::nullopt)));
  EXPECT_TRUE(must(store.set_app_thumb(id, "data:1")));
  auto rev = must(store.app_thumb_revs());
  // The revision is the hash of the picture's text. The second app has no picture yet and so is
  // not listed.
  EXPECT_EQ(rev, (std::vector<std::pair<std::int64_t, std::string>>{{id, content_hash_hex("data:1")}}));
  EXPECT_TRUE(must(store.set_app_thumb(id, "data:1")));
  EXPECT_EQ(must(store.app_thumb_revs()), rev);
  EXPECT_TRUE(must(store.set_app_thumb(id, "data:2")));
  EXPECT_EQ(must(store.app_thumbs()), (std::vector<std::pair<std::int64_t, std::string>>{{id, "data:2"}}));

  EXPECT_TRUE(must(store.set_app_thumb(gone, "data:g")));
  lib.exec("UPDATE apps SET deleted_at = 1 WHERE title = 'G'");
  // A deleted app takes no new picture: the old one stays and can still be read by number, but the
  // list of pictures leaves it out.
  EXPECT_FALSE(must(store.set_app_thumb(gone, "data:h")));
  EXPECT_EQ(must(store.app_thumb(gone)), std::optional<std::string>("data:g"));
  EXPECT_EQ(must(store.app_thumbs()).size(), 1u);
  // Another owner asking for the same number gets none.
  EXPECT_EQ(must(lib.store().for_owner("bob")->app_thumb(id)), std::nullopt);
  // Removing a picture works on a deleted app, although setting one does not.
  EXPECT_TRUE(must(store.set_app_thumb(gone, std::nullopt)));
  EXPECT_EQ(must(store.app_thumb(gone)), std::nullopt);
}

TEST(AppWindows, SavedArrangementsReadBackAndUnchangedOnesAreNotWritten) {
  TestLibrary lib;
  auto& store = lib.store();
  auto id = must(store.insert_app("r", "T", "<p/>", "p", "m", ""));
  // Extra windows are numbered from 1, so two of them need a tree with the leaves 0, 1 and 2. The
  // order 0, 2, 1 shows that the tree's own order is kept.
  Windows two{{Window{"One", "<p>1</p>", false}, Window{"Two", "<p>2</p>", false}},
              3,
              split("right", {50, 25, 25}, {Node::leaf(0), Node::leaf(2), Node::leaf(1)})};
  must(store.set_windows(id, two));
  EXPECT_EQ(must(store.get(id))->windows, two);
  // Leaves are stored as bare numbers, and the keys stand in alphabetical order.
  EXPECT_EQ(lib.text("SELECT layout FROM apps"),
            R"({"columns":3,"pending":null,"tree":{"children":[0,2,1],"sizes":[50,25,25],"split":"right"}})");

  // The same arrangement again writes nothing: the equivalent text stays.
  lib.exec(R"(UPDATE apps SET layout = '{ "columns": 3, "tree": {"split": "right", "sizes": [50, 25, 25],
           "children": [0, 2, 1]} }')");
  must(store.set_windows(id, two));
  // The text put in by hand starts with a brace and a space, while the store's own starts with a
  // brace and a quote. Two characters are thus enough to tell whether it was written again.
  EXPECT_EQ(lib.text("SELECT substr(layout, 1, 2) FROM apps"), "{ ");

  // A window's shell flag is not kept, so such an arrangement always writes.
  Windows shell = two;
  // What is stored reads back with the flag off, so the comparison with this arrangement can never
  // match.
  shell.extra[0].shell = true;
  must(store.set_windows(id, shell));
  EXPECT_EQ(lib.text("SELECT substr(layout, 1, 2) FROM apps"), "{\"");
  EXPECT_EQ(must(store.get(id))->windows, two);

  // A lone window 0 in 4 columns is stored as no rows and a NULL layout, and such an app reads
  // back as exactly that.
  must(store.set_windows(id, Windows{{}, 4, Node::leaf(0)}));
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_windows"), 0);
  EXPECT_EQ(lib.integer("SELECT layout IS NULL FROM apps"), 1);
  EXPECT_EQ(must(store.get(id))->windows, (Windows{{}, 4, Node::leaf(0)}));

  lib.exec("UPDATE apps SET deleted_at = 1");
  // For a deleted app the call succeeds but stores no windows.
  must(store.set_windows(id, two));
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_windows"), 0);
}

TEST(AppWindows, StoredLayoutTextsAsRead) {
  TestLibrary lib;
  auto& store = lib.store();
  auto id = must(store.insert_app("r", "T", "<p/>", "p", "m", ""));
  // The two rows are added directly, so each layout below is read for three windows: 0, 1 and 2.
  lib.exec("INSERT INTO app_windows VALUES (" + std::to_string(id) + ", 1, 'A', 'a'), (" +
           std::to_string(id) + ", 2, 'B', 'b')");
  struct Case {
    const char* layout;
    std::uint64_t columns;
    Node tree;
  };
  // Columns are held within 1 to 20, so 0 reads as 1 and 25 as 20. Without a usable tree a grid is
  // made: three windows fit in one row of 4 columns, but stand below each other in 1 column. In
  // the case with widths and heights, 2 columns put windows 0 and 1 side by side at 40 and 60, and
  // window 2 fills the second row alone, so the rows share 70 and 30.
  const Case cases[] = {
      // The older form: widths only, in a row of up to 20.
      {"[30,20,50]", 20, split("right", {30, 20, 50}, {Node::leaf(0), Node::leaf(1), Node::leaf(2)})},
      {"not json", 4, split("right", {34, 33, 33}, {Node::leaf(0), Node::leaf(1), Node::leaf(2)})},
      {R"({"columns": 0, "tree": "x"})", 1,
       split("down", {34, 33, 33}, {Node::leaf(0), Node::leaf(1), Node::leaf(2)})},
      {R"({"columns": 2, "widths": [40, 60, 100], "heights": [70, 30]})", 2,
       split("down", {70, 30}, {split("right", {40, 60}, {Node::leaf(0), Node::leaf(1)}), Node::leaf(2)})},
      // A tree that does not hold every window falls back to the grid.
      {R"({"columns": 5, "tree": {"split": "down", "sizes": [50, 50], "children": [0, 1]}})", 5,
       split("right", {34, 33, 33}, {Node::leaf(0), Node::leaf(1), Node::leaf(2)})},
      // A sound tree after its sizes are spread again.
      {R"({"columns": 25, "tree": {"split": "down", "sizes": [40, 40], "children": [2, {"split": "right",
          "sizes": [1, 1], "children": [1, 0]}]}})",
       20,
       split("down", {50, 50}, {Node::leaf(2), split("right", {50, 50}, {Node::leaf(1), Node::leaf(0)})})},
  };
  for (const auto& c : cases) {
    // The text goes between single quotes in the SQL, so a layout in the table must not contain
    // one.
    lib.exec(std::string("UPDATE apps SET layout = '") + c.layout + "'");
    auto windows = must(store.get(id))->windows;
    // Even an unreadable layout loses no window; only the arrangement falls back.
    EXPECT_EQ(windows.extra.size(), 2u) << c.layout;
    EXPECT_EQ(windows.columns, c.columns) << c.layout;
    EXPECT_EQ(windows.tree, c.tree) << c.layout << " read as " << layout::node_json(windows.tree).dump();
  }
}

TEST(Tiling, SharesTreesAndGrids) {
  // Three equal shares of 100 are 33 each, and the 1 left over goes to the first.
  EXPECT_EQ(layout::share_percentages({1, 1, 1}, 5), (std::vector<std::uint32_t>{34, 33, 33}));
  // One part in 1001 would be less than the minimum of 5, so it is raised to 5 and the other gets
  // 95.
  EXPECT_EQ(layout::share_percentages({1, 1000}, 5), (std::vector<std::uint32_t>{5, 95}));
  EXPECT_EQ(layout::share_percentages({}, 5).error(), "There must be at least one size.");
  EXPECT_EQ(layout::share_percentages({1, -1}, 5).error(), "Sizes must be positive numbers.");

  // Same-direction splits flatten into their parent; one child replaces its split.
  Node nested =
      split("right", {50, 50}, {Node::leaf(0), split("right", {50, 50}, {Node::leaf(1), Node::leaf(2)})});
  layout::normalize_tree(nested);
  // The inner split's 50 is divided evenly between its two children, giving 25 each.
  EXPECT_EQ(nested, split("right", {50, 25, 25}, {Node::leaf(0), Node::leaf(1), Node::leaf(2)}));
  Node lone = split("down", {100}, {Node::leaf(3)});
  layout::normalize_tree(lone);
  EXPECT_EQ(lone, Node::leaf(3));

  // Six windows in 4 columns make rows of four and two. Each row shares its own width, so the last
  // two get 50 each, not 25.
  EXPECT_EQ(layout::node_json(layout::grid_layout_tree(6, 4, std::nullopt, std::nullopt)).dump(),
            R"({"children":[{"children":[0,1,2,3],"sizes":[25,25,25,25],"split":"right"},)"
            R"({"children":[4,5],"sizes":[50,50],"split":"right"}],"sizes":[50,50],"split":"down"})");
  EXPECT_EQ(
      layout::deserialize_layout_node(nlohmann::json::parse(R"({"split":"up","sizes":[],"children":[]})"))
          .error(),
      "data did not match any variant of untagged enum Node");
  // Two extra windows call for 0, 1 and 2; here 2 stands twice and the others are missing.
  EXPECT_EQ(layout::check_windows(
                Windows{{Window{}, Window{}}, 4, split("right", {50, 50}, {Node::leaf(2), Node::leaf(2)})}),
            std::optional<std::string>("The tree must hold windows 0 to 2 once each."));
}

}  // namespace
}  // namespace doskel::store
