/*
 * Follows an app through its version history and the trash: stepping, restoring, comparing,
 * deleting and purging. Most tests start from ThreeVersions, act through the store and then
 * compare the page the app shows with the version marked as current. Recording and stepping are
 * kept apart: an edit or a restore adds a version, while a step only changes which one is shown.
 * Trashed versions keep their rows and numbers until they are purged. Tests that compare trash
 * times pin the clock first.
 */
#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "store/sqlite/rows.hpp"
#include "support/library_fixture.hpp"
#include "support/must.hpp"

namespace doskel::store {
namespace {

using testing::must;
using testing::TestLibrary;

// Releases the clock in its destructor, so a test that leaves early through an ASSERT does not
// pass its time on to the next one.
struct ClockPin {
  explicit ClockPin(std::int64_t t) { set_test_clock(t); }
  ~ClockPin() { set_test_clock(std::nullopt); }
};

// An app whose versions 1, 2, 3 hold the pages "1", "2", "3" and the titles
// "T1", "T2", "T3"; the app shows version 3.
struct ThreeVersions {
  TestLibrary lib;
  // Refers into lib and must stay declared after it, as members are initialised in the order of
  // their declaration.
  SqliteStore& store = lib.store();
  std::int64_t app = 0;
  // Indexed by version number, so row[0] is unused. Row ids and version numbers are different
  // things: restoring, comparing and purging take the row id.
  std::int64_t row[4] = {};

  ThreeVersions() {
    // The insert records version 1 and each edit adds the next. The pages end in a line break, so
    // each is exactly one line for the comparisons.
    app = must(store.insert_app("r1", "T1", "1\n", "p", "m", ""));
    for (int v = 2; v <= 3; ++v)
      must(store.edit_app(app, "r" + std::to_string(v), std::to_string(v) + "\n", "T" + std::to_string(v)));
    for (int v = 1; v <= 3; ++v) row[v] = *store.version_row(app, v);
  }
  std::string shows() {
    return lib.text("SELECT title || ':' || html FROM apps WHERE id = ?1", {cell_int(app)});
  }
  // Returns the version marked as current, or 0 when none is, since versions count from 1. The app
  // must exist, as the list is used without a check.
  std::int64_t current() {
    auto list = must(store.versions(app));
    for (const auto& v : list->versions)
      if (v.current) return v.version;
    return 0;
  }
};

TEST(Versions, StepThroughAndBeyondTheEnds) {
  ThreeVersions f;
  EXPECT_EQ(f.current(), 3);
  EXPECT_EQ(must(f.store.step_version(f.app, -1)), std::optional<std::int64_t>(2));
  EXPECT_EQ(f.shows(), "T2:2\n");
  EXPECT_EQ(f.current(), 2);
  EXPECT_EQ(must(f.store.step_version(f.app, -1)), std::optional<std::int64_t>(1));
  // A step past either end returns nothing and leaves the app as it was, here at version 1.
  EXPECT_EQ(must(f.store.step_version(f.app, -1)), std::nullopt);
  EXPECT_EQ(f.shows(), "T1:1\n");
  // Steps can be longer than one: from version 1 two steps forward load version 3.
  EXPECT_EQ(must(f.store.step_version(f.app, 2)), std::optional<std::int64_t>(3));
  EXPECT_EQ(must(f.store.step_version(f.app, 1)), std::nullopt);
  // Stepping records nothing.
  EXPECT_EQ(f.lib.integer("SELECT count(*) FROM app_versions"), 3);

  // A state that matches no version: the list marks the newest, and one
  // step back loads the newest.
  must(f.store.set_prompt(f.app, "other", "Other"));
  EXPECT_EQ(f.current(), 3);
  EXPECT_EQ(must(f.store.step_version(f.app, -1)), std::optional<std::int64_t>(3));
  EXPECT_EQ(f.shows(), "T3:3\n");
  EXPECT_EQ(must(f.store.step_version(999, -1)), std::nullopt);
}

// Versions 1 and 3 hold the same page, so content alone cannot tell which is shown. The number
// kept in meta under "rev." and the app id decides, provided that version matches what the app
// shows; otherwise the newest match is marked.
TEST(Versions, ThePointerTellsApartVersionsOfEqualContent) {
  TestLibrary lib;
  auto& store = lib.store();
  auto app = must(store.insert_app("r", "T", "A", "p", "m", ""));
  must(store.edit_app(app, "b", "B", std::nullopt));
  must(store.restore_version(app, *store.version_row(app, 1)));  // version 3 holds A again
  auto current = [&] {
    auto list = must(store.versions(app));
    for (const auto& v : list->versions)
      if (v.current) return v.version;
    return std::int64_t{0};
  };
  EXPECT_EQ(current(), 3);
  EXPECT_EQ(must(store.step_version(app, -1)), std::optional<std::int64_t>(2));
  EXPECT_EQ(must(store.step_version(app, -1)), std::optional<std::int64_t>(1));
  EXPECT_EQ(must(store.meta_get("rev." + std::to_string(app))), std::optional<std::string>("1"));
  EXPECT_EQ(current(), 1);
  EXPECT_EQ(must(store.step_version(app, -1)), std::nullopt);

  // A pointer that no longer matches the app, or does not read, is not believed.
  store.meta_set("rev." + std::to_string(app), "2");
  EXPECT_EQ(current(), 3);
  // A leading plus still reads as the number 1, and version 1 matches the app; "1x" below does not
  // read as a number, and the mark falls back to 3.
  store.meta_set("rev." + std::to_string(app), "+1");
  EXPECT_EQ(current(), 1);
  store.meta_set("rev." + std::to_string(app), "1x");
  EXPECT_EQ(current(), 3);
}

TEST(Versions, DiffAgainstThePreviousLiveVersion) {
  ThreeVersions f;
  auto first = must(f.store.version_diff(f.app, f.row[1]));
  ASSERT_TRUE(first);
  // Version 1 has nothing before it, so its whole page counts as added. The last two values of a
  // Line are its old and new line numbers, and one is absent when the line exists on one side
  // only.
  EXPECT_EQ(first->against, std::nullopt);
  EXPECT_EQ(first->lines.lines(), (std::vector<Line>{Line{U'+', "1", std::nullopt, 1}}));

  // With version 2 in the trash, version 3 is compared with 1. A trashed version has no comparison
  // of its own, nor has one asked for by another owner.
  f.lib.exec("UPDATE app_versions SET deleted_at = 9 WHERE version = 2");
  auto third = must(f.store.version_diff(f.app, f.row[3]));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->against, std::optional<std::int64_t>(1));
  EXPECT_EQ(third->lines.lines(),
            (std::vector<Line>{Line{U'-', "1", 1, std::nullopt}, Line{U'+', "3", std::nullopt, 1}}));
  EXPECT_EQ(must(f.store.version_diff(f.app, f.row[2])), std::nullopt);
  EXPECT_EQ(must(f.lib.store().for_owner("bob")->version_diff(f.app, f.row[1])), std::nullopt);

  // A version identical to the one before shows no lines.
  f.lib.exec("UPDATE app_versions SET html = '1\n' WHERE version = 3");
  EXPECT_TRUE(must(f.store.version_diff(f.app, f.row[3]))->lines.empty());
}

TEST(Versions, RestoreRecordsARestoredVersionOnce) {
  ThreeVersions f;
  // Returns the number of the version restored from, not that of the new version 4.
  EXPECT_EQ(must(f.store.restore_version(f.app, f.row[1])), std::optional<std::int64_t>(1));
  EXPECT_EQ(f.shows(), "T1:1\n");
  auto list = must(f.store.versions(f.app));
  ASSERT_EQ(list->versions.size(), 4u);
  const auto& restored = list->versions.front();
  EXPECT_EQ(restored.version, 4);
  EXPECT_EQ(restored.kind, "restored");
  EXPECT_EQ(restored.request, "r1");
  EXPECT_EQ(restored.restored_from, std::optional<std::int64_t>(1));
  // The page "3" became "1", which is one line removed and one added.
  EXPECT_EQ(restored.lines_added + restored.lines_removed, 2);
  EXPECT_TRUE(restored.current);
  EXPECT_EQ(f.lib.text("SELECT prompt_norm FROM apps"), "r1");

  // Restoring the newest version, already shown, records nothing new.
  auto newest = *f.store.version_row(f.app, 4);
  EXPECT_EQ(must(f.store.restore_version(f.app, newest)), std::optional<std::int64_t>(4));
  EXPECT_EQ(f.lib.integer("SELECT count(*) FROM app_versions"), 4);
  // A row id that does not exist restores nothing and is not an error.
  EXPECT_EQ(must(f.store.restore_version(f.app, 12345)), std::nullopt);
}

// Each delete trashes the version shown and promotes the newest live one left. With none left the
// app itself goes to the trash, and the outcome then names no promoted version. The pinned 500 is
// the trash time expected in the listing.
TEST(Trash, DeleteFallsBackVersionByVersionThenTrashesTheApp) {
  ThreeVersions f;
  ClockPin clock(500);
  auto out = must(f.store.delete_current(f.app));
  EXPECT_EQ(out, (DeleteOutcome{f.app, f.row[3], "T3", 2}));
  EXPECT_EQ(f.shows(), "T2:2\n");

  // The newest version back from the trash becomes the content again.
  EXPECT_EQ(must(f.store.restore_deleted(f.app, f.row[3])), std::optional<std::string>("T3"));
  EXPECT_EQ(f.shows(), "T3:3\n");

  EXPECT_EQ(must(f.store.delete_current(f.app))->promoted, std::optional<std::int64_t>(2));
  EXPECT_EQ(must(f.store.delete_current(f.app)), (DeleteOutcome{f.app, f.row[2], "T2", 1}));
  EXPECT_EQ(f.shows(), "T1:1\n");
  EXPECT_EQ(must(f.store.delete_current(f.app)), (DeleteOutcome{f.app, f.row[1], "T1", std::nullopt}));
  EXPECT_EQ(must(f.store.count_apps()), 0);
  EXPECT_EQ(must(f.store.delete_current(f.app)), std::nullopt);
  // The trashed versions of a trashed app are part of its one entry.
  EXPECT_EQ(must(f.store.deleted_items()),
            (std::vector<DeletedItem>{{f.app, std::nullopt, std::nullopt, "T1", "r1", 500, 3}}));

  // Without a version: the app comes back with its newest version.
  EXPECT_EQ(must(f.store.restore_deleted(f.app, std::nullopt)), std::optional<std::string>("T3"));
  EXPECT_EQ(f.shows(), "T3:3\n");
  EXPECT_EQ(must(f.store.restore_deleted(f.app, std::nullopt)), std::nullopt);
  // An older version returns to the history only.
  EXPECT_EQ(must(f.store.restore_deleted(f.app, f.row[1])), std::optional<std::string>("T3"));
  EXPECT_EQ(f.shows(), "T3:3\n");
  EXPECT_EQ(must(f.store.restore_deleted(f.app, f.row[1])), std::nullopt);
  // Version 2 was never restored, so it is missing from the live ones.
  EXPECT_EQ(f.lib.text("SELECT group_concat(version, ',') FROM (SELECT version FROM app_versions WHERE "
                       "deleted_at IS NULL ORDER BY version)"),
            "1,3");
}

TEST(Trash, NumbersOfTrashedVersionsStayTaken) {
  ThreeVersions f;
  must(f.store.delete_current(f.app));
  // Version 3 is in the trash but still holds its number, so this becomes 4. Against the page "2"
  // the text adds one line and removes none.
  must(f.store.update_app(f.app, "again", "2\nnew\n", "p", "m"));
  auto list = must(f.store.versions(f.app));
  const auto& newest = list->versions.front();
  EXPECT_EQ(newest.version, 4);
  // Counted against version 2, the newest live one when it was recorded.
  EXPECT_EQ(newest.lines_added, 1);
  EXPECT_EQ(newest.lines_removed, 0);
}

TEST(Trash, ListingPurgingAndEmptying) {
  TestLibrary lib;
  ClockPin clock(100);
  auto& store = lib.store();
  // Emptying an empty trash is no error and reports 0.
  EXPECT_EQ(must(store.purge_all()), 0u);
  auto a = must(store.insert_app("ra", "A", "a1", "p", "m", ""));
  must(store.update_app(a, "more", "a2", "p", "m"));
  auto b = must(store.insert_app("rb", "B", "b1", "p", "m", ""));
  auto c = must(store.insert_app("rc", "C", "c1", "p", "m", ""));
  auto a2 = *store.version_row(a, 2);

  must(store.delete_current(a));  // version 2 of A at 100
  set_test_clock(200);
  must(store.delete_current(b));  // B with its only version at 200
  // The latest deletion comes first. B is listed as an app, without a version; A is still live, so
  // its entry names version 2 by row and number, and its request joins those of both versions with
  // an arrow, written as UTF-8 bytes.
  EXPECT_EQ(must(store.deleted_items()),
            (std::vector<DeletedItem>{{b, std::nullopt, std::nullopt, "B", "rb", 200, 1},
                                      {a, a2, 2, "A", "ra \xE2\x86\x92 more", 100, 0}}));

  // Only trashed rows, and only the owner's, can be purged.
  EXPECT_FALSE(must(store.purge(c, std::nullopt)));
  EXPECT_FALSE(must(store.purge(a, *store.version_row(a, 1))));
  EXPECT_FALSE(must(lib.store().for_owner("bob")->purge(b, std::nullopt)));
  // The row belongs to A, so purging it under B is refused although both are in the trash.
  EXPECT_FALSE(must(store.purge(b, a2)));
  EXPECT_TRUE(must(store.purge(a, a2)));
  EXPECT_TRUE(must(store.purge(b, std::nullopt)));
  // Purging an app removes its versions too.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_versions WHERE app_id = ?1", {cell_int(b)}), 0);

  must(store.delete_current(c));
  // Gives A a second live version again, so the delete that follows trashes a version and not the
  // app.
  must(store.update_app(a, "x", "a3", "p", "m"));
  must(store.delete_current(a));
  EXPECT_EQ(must(store.deleted_items()).size(), 2u);
  // Counts entries: the app C, whose version goes with it, and one version of A. What remains is A
  // with its first version.
  EXPECT_EQ(must(store.purge_all()), 2u);
  EXPECT_TRUE(must(store.deleted_items()).empty());
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps"), 1);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_versions"), 1);
}

}  // namespace
}  // namespace doskel::store
