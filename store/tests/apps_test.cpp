/*
 * Drives the store through the life of an app: creating, refining, editing, completing, trashing
 * and deleting it, and then looks at the tables with plain SQL. Return values show what a caller
 * is told, while the SQL shows what was really written, including after failures. Most tests build
 * a fresh library, and those that check times pin the clock first. Version rows, windows, pictures
 * and requests hang on the app's id, so several tests check that they change or vanish together
 * with it.
 */
#include <gtest/gtest.h>

#include <functional>

#include "base/clock.hpp"
#include "base/sha256.hpp"
#include "store/sqlite/rows.hpp"
#include "support/library_fixture.hpp"
#include "support/must.hpp"

namespace doskel::store {
namespace {

using testing::must;
using testing::TestLibrary;

using testing::kArrow;
// The refusal is compared word for word, so this text must change together with the store's
// message.
const std::string kCompleted = "This app is marked completed. Mark it editable to change it.";

// Fixes the store's time for one test. The destructor gives the real clock back even when a failed
// ASSERT leaves the test early, and also after further calls of set_test_clock, so no later test
// runs on a pinned time.
struct ClockPin {
  explicit ClockPin(std::int64_t t) { set_test_clock(t); }
  ~ClockPin() { set_test_clock(std::nullopt); }
};

// Counts the rows themselves, trashed versions included, since there is no condition on
// deleted_at.
std::int64_t version_rows(TestLibrary& lib, std::int64_t app) {
  return lib.integer("SELECT count(*) FROM app_versions WHERE app_id = ?1", {cell_int(app)});
}

TEST(Apps, CreateRefineAndEditRecordTheirVersionsAndChain) {
  TestLibrary lib;
  ClockPin clock(1000);
  auto& store = lib.store();
  const std::string html1 = "<p>list</p>\n";
  auto id = must(store.insert_app("Make a list", "List", html1, "", "claude", ""));
  // An empty language is stored as NULL but an empty provider stays an empty string.
  EXPECT_EQ(lib.integer("SELECT language IS NULL AND provider = '' FROM apps WHERE id = ?1", {cell_int(id)}),
            1);
  // One use plus three times at 1000 make 3001: a new app already counts as used once, at the
  // moment it was made.
  EXPECT_EQ(lib.integer("SELECT use_count + created_at + updated_at + last_used_at FROM apps"), 3001);

  set_test_clock(2000);
  const std::string html2 = "<p>list</p>\n<p>timer</p>\n";
  // The request is trimmed before it joins the chain, and prompt_norm grows along with it in lower
  // case.
  must(store.update_app(id, "  add a timer \n", html2, "openai", "gpt"));
  // A refinement keeps the app's own title, provider and model.
  EXPECT_EQ(lib.text("SELECT prompt FROM apps"), "Make a list" + kArrow + "add a timer");
  EXPECT_EQ(lib.text("SELECT prompt_norm FROM apps"), "make a list" + kArrow + "add a timer");
  EXPECT_EQ(lib.text("SELECT title || '/' || provider FROM apps"), "List/");

  // Same page, no title: nothing is written although a request was given.
  EXPECT_EQ(must(store.edit_app(id, "no change", html2, std::nullopt)), std::optional<bool>(false));
  // Giving the title the app already has is no change either. The result has three states: no
  // value for an app that is not there, false when nothing differed, true when a version was
  // written.
  EXPECT_EQ(must(store.edit_app(id, "no change", html2, "List")), std::optional<bool>(false));
  EXPECT_EQ(version_rows(lib, id), 2);
  EXPECT_EQ(lib.integer("SELECT updated_at FROM apps"), 2000);

  set_test_clock(3000);
  EXPECT_EQ(must(store.edit_app(id, " rename ", html2, "Timer list")), std::optional<bool>(true));

  auto list = must(store.versions(id));
  ASSERT_TRUE(list);
  EXPECT_EQ(list->title, "Timer list");
  EXPECT_EQ(list->prompt, "Make a list" + kArrow + "add a timer" + kArrow + "rename");
  ASSERT_EQ(list->versions.size(), 3u);
  const auto& edited = list->versions[0];
  const auto& refined = list->versions[1];
  const auto& created = list->versions[2];
  // Versions come newest first, so the created one is last. Its single line counts as one added
  // and none removed, and its size is that of the html in bytes. Only the newest version carries
  // true in the last place, as the current one.
  EXPECT_EQ(created, (VersionSummary{created.id, 1, "created", "Make a list", "List",
                                     static_cast<std::int64_t>(html1.size()), 1, 0, "", "claude",
                                     std::nullopt, 1000, false}));
  EXPECT_EQ(refined, (VersionSummary{refined.id, 2, "refined", "add a timer", "List",
                                     static_cast<std::int64_t>(html2.size()), 1, 0, "openai", "gpt",
                                     std::nullopt, 2000, false}));
  // Only the title changed: a version with no line counted.
  EXPECT_EQ(edited, (VersionSummary{edited.id, 3, "edited", "rename", "Timer list",
                                    static_cast<std::int64_t>(html2.size()), 0, 0, "editor", "", std::nullopt,
                                    3000, true}));
  EXPECT_EQ(lib.text("SELECT sha256 FROM app_versions WHERE version = 2"), sha256_hex(html2));
  // Each version keeps the chain as it stood at that time, so version 1 still has the first
  // request alone.
  EXPECT_EQ(lib.text("SELECT prompt FROM app_versions WHERE version = 1"), "Make a list");

  // Without a number the source is the current page with its full chain and the number 3; with one
  // it is that version's own title, chain and page. An unknown number gives no value.
  EXPECT_EQ(must(store.app_source(id, std::nullopt)), (AppSource{"Timer list", list->prompt, html2, 3}));
  EXPECT_EQ(must(store.app_source(id, 1)), (AppSource{"List", "Make a list", html1, 1}));
  EXPECT_EQ(must(store.app_source(id, 9)), std::nullopt);
}

TEST(Apps, CompletedAppRefusesEveryChangeOfItsPage) {
  TestLibrary lib;
  auto& store = lib.store();
  auto id = must(store.insert_app("r", "T", "<p>1</p>", "p", "m", "en"));
  must(store.update_app(id, "more", "<p>2</p>", "p", "m"));
  // version_row turns a version number into the id of its row, which is what restore_version
  // takes.
  auto first = store.version_row(id, 1);
  ASSERT_TRUE(first);
  EXPECT_TRUE(must(store.set_app_completed(id, true)));
  EXPECT_TRUE(must(store.app_completed(id)));

  EXPECT_EQ(store.update_app(id, "x", "<p>3</p>", "p", "m").error().message, kCompleted);
  // The guard comes before the comparison: an unchanged edit fails too.
  EXPECT_EQ(store.edit_app(id, "x", "<p>2</p>", std::nullopt).error().message, kCompleted);
  EXPECT_EQ(store.restore_version(id, *first).error().message, kCompleted);
  EXPECT_EQ(store.step_version(id, -1).error().message, kCompleted);
  EXPECT_EQ(store.delete_current(id).error().message, kCompleted);
  // The five refusals must leave no trace: still two versions, and the page of the second.
  EXPECT_EQ(version_rows(lib, id), 2);
  EXPECT_EQ(lib.text("SELECT html FROM apps"), "<p>2</p>");

  // Renaming and the attribute setters are not guarded.
  EXPECT_TRUE(must(store.set_app_title(id, "Renamed")));
  // Taking the mark off opens the app again, and the next refinement adds version 3.
  EXPECT_TRUE(must(store.set_app_completed(id, false)));
  must(store.update_app(id, "x", "<p>3</p>", "p", "m"));
  EXPECT_EQ(version_rows(lib, id), 3);
}

TEST(Apps, AFailedVersionLeavesTheAppAsItWas) {
  TestLibrary lib;
  auto& store = lib.store();
  auto id = must(store.insert_app("r", "T", "<p>1</p>", "p", "m", ""));
  // Makes each new version fail after the store may have written the app itself. RAISE(ABORT)
  // undoes only the statement that failed, so earlier writes stay unless the store wraps both in
  // one transaction and rolls it back.
  lib.exec("CREATE TRIGGER refuse BEFORE INSERT ON app_versions BEGIN SELECT RAISE(ABORT, 'disk full'); END");

  EXPECT_EQ(store.insert_app("r2", "T2", "<p>2</p>", "p", "m", "").error().message, "disk full");
  EXPECT_EQ(store.update_app(id, "more", "<p>3</p>", "p", "m").error().message, "disk full");
  EXPECT_EQ(store.edit_app(id, "edit", "<p>4</p>", "T4").error().message, "disk full");
  // The refused insert_app must not leave an app without versions, so there is still just one,
  // with its old chain, title and page.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps"), 1);
  EXPECT_EQ(lib.text("SELECT prompt || '|' || title || '|' || html FROM apps"), "r|T|<p>1</p>");

  // The windows are replaced all at once or not at all.
  must(store.set_windows(id, Windows{{Window{"A", "a", false}}, 4, Node::leaf(0)}));
  // Window rows are numbered from 1, so "B" goes in and "C", the second, is refused. By then the
  // old window may be gone already; finding "A" again shows that removal and insertion are undone
  // together.
  lib.exec(
      "CREATE TRIGGER refuse_second BEFORE INSERT ON app_windows WHEN new.idx = 2 BEGIN "
      "SELECT RAISE(ABORT, 'no room'); END");
  Windows two{{Window{"B", "b", false}, Window{"C", "c", false}}, 4, Node::leaf(0)};
  EXPECT_EQ(store.set_windows(id, two).error().message, "no room");
  EXPECT_EQ(lib.text("SELECT group_concat(title) FROM app_windows"), "A");
}

TEST(Apps, MissingAndTrashedApps) {
  TestLibrary lib;
  auto& store = lib.store();
  // Refining an unknown app is an error of the no-rows kind, while the calls below it report the
  // same case as an empty value. Callers have to handle the two differently.
  EXPECT_TRUE(store.update_app(42, "x", "h", "p", "m").error().is_no_rows());
  EXPECT_EQ(must(store.edit_app(42, "x", "h", std::nullopt)), std::nullopt);
  EXPECT_EQ(must(store.get(42)), std::nullopt);
  EXPECT_EQ(must(store.versions(42)), std::nullopt);

  auto id = must(store.insert_app("r", "T", "<p>1</p>", "p", "m", ""));
  // Needs no WHERE, as there is only one app. From here on setters return false and lookups find
  // nothing, but meta still gives the title and chain of a trashed app.
  lib.exec("UPDATE apps SET deleted_at = 5");
  EXPECT_FALSE(must(store.set_app_title(id, "New")));
  EXPECT_FALSE(must(store.set_app_completed(id, true)));
  EXPECT_EQ(must(store.meta(id)), (AppMeta{"T", "r"}));
  EXPECT_EQ(must(store.find_by_html("<p>1</p>")), std::nullopt);
  EXPECT_TRUE(store.update_app(id, "x", "h", "p", "m").error().is_no_rows());
  EXPECT_EQ(must(store.app_source(id, std::nullopt)), std::nullopt);
  // A trashed app that was completed earlier is still refused by the guard.
  lib.exec("UPDATE apps SET completed = 1");
  EXPECT_EQ(store.step_version(id, -1).error().message, kCompleted);
}

// Both owners hold the same page, so a lookup by html that ignored the owner could return the
// other person's app.
TEST(Apps, ReadsUsesAndRequestsStayWithinTheirOwner) {
  TestLibrary lib;
  ClockPin clock(100);
  auto& store = lib.store();
  auto bob = lib.store().for_owner("bob");
  auto mine = must(store.insert_app("mine", "Mine", "<p>same</p>", "p", "m", ""));
  auto his = must(bob->insert_app("his", "His", "<p>same</p>", "p", "m", ""));

  EXPECT_EQ(must(store.find_by_html("<p>same</p>")), mine);
  EXPECT_EQ(must(bob->find_by_html("<p>same</p>")), his);
  EXPECT_EQ(must(store.get(his)), std::nullopt);
  auto cached = must(store.get(mine));
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->title, "Mine");
  EXPECT_TRUE(cached->windows.extra.empty());

  set_test_clock(200);
  must(store.touch(mine));
  must(store.touch(his));  // someone else's app: nothing happens
  // Packs two columns into one number: a use count of 2 and the time 200 make 2200. Bob's app
  // stays at one use and the time 100, hence 1100.
  EXPECT_EQ(lib.integer("SELECT use_count * 1000 + last_used_at FROM apps WHERE id = ?1", {cell_int(mine)}),
            2200);
  EXPECT_EQ(lib.integer("SELECT use_count * 1000 + last_used_at FROM apps WHERE id = ?1", {cell_int(his)}),
            1100);

  // Replacing the chain also rewrites prompt_norm, which loses the exclamation mark.
  must(store.set_prompt(mine, "new chain!", "New"));
  EXPECT_EQ(lib.text("SELECT prompt_norm || '/' || title FROM apps WHERE id = ?1", {cell_int(mine)}),
            "new chain/New");

  auto request = must(store.log_prompt("  a request "));
  EXPECT_EQ(lib.text("SELECT text FROM prompts WHERE id = ?1", {cell_int(request)}), "  a request ");
  // Linking a request to another owner's app reports no failure but leaves app_id NULL. The link
  // to the own app then sets both app_id and from_cache, read together as id times ten plus 1.
  must(store.link_prompt(request, his, true));
  EXPECT_EQ(lib.integer("SELECT app_id IS NULL FROM prompts WHERE id = ?1", {cell_int(request)}), 1);
  must(store.link_prompt(request, mine, true));
  EXPECT_EQ(lib.integer("SELECT app_id * 10 + from_cache FROM prompts WHERE id = ?1", {cell_int(request)}),
            mine * 10 + 1);
}

TEST(Apps, DeletingAnAppTakesItsVersionsWindowsAndPicture) {
  TestLibrary lib;
  auto& store = lib.store();
  auto id = must(store.insert_app("r", "T", "<p>1</p>", "p", "m", ""));
  // A second app that must survive, so a delete without its condition on the id would be noticed.
  auto keep = must(store.insert_app("k", "K", "<p>k</p>", "p", "m", ""));
  must(store.update_app(id, "more", "<p>2</p>", "p", "m"));
  must(store.set_windows(id, Windows{{Window{"W", "<p>w</p>", false}}, 4, Node::leaf(0)}));
  EXPECT_TRUE(must(store.set_app_thumb(id, "data:image/png;base64,AA")));
  auto request = lib.add_prompt("r", id);
  // Makes sure that a window was there at all; without it the zero after the delete would prove
  // nothing.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_windows"), 1);

  EXPECT_FALSE(must(lib.store().for_owner("bob")->delete_app(id)));
  EXPECT_TRUE(must(store.delete_app(id)));
  EXPECT_FALSE(must(store.delete_app(id)));
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_versions WHERE app_id = ?1", {cell_int(id)}), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_windows"), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM app_thumbs"), 0);
  // The request itself is kept and only loses its link, unlike versions, windows and picture,
  // which are deleted.
  EXPECT_EQ(lib.integer("SELECT app_id IS NULL FROM prompts WHERE id = ?1", {cell_int(request)}), 1);
  EXPECT_EQ(version_rows(lib, keep), 1);
  EXPECT_EQ(must(store.count_apps()), 1);
}

// A page's storage space and the records kept of an app follow its number:
// whichever way an app leaves for good, its number is never given to a new
// app (not after a restart either), and its records go with it.
TEST(Apps, NumbersOfAppsGoneForGoodAreNeverGivenAgain) {
  // One way for an app to leave for good. Each runs on a library of its own, so the steps below
  // see the same starting state.
  struct Removal {
    const char* name;
    std::function<void(SqliteStore&, std::int64_t)> remove;
  };
  const Removal removals[] = {
      {"delete", [](SqliteStore& s, std::int64_t id) { EXPECT_TRUE(must(s.delete_app(id))); }},
      {"trash then purge",
       [](SqliteStore& s, std::int64_t id) {
         must(s.delete_current(id));
         EXPECT_TRUE(must(s.purge(id, std::nullopt)));
       }},
      {"trash then empty",
       [](SqliteStore& s, std::int64_t id) {
         must(s.delete_current(id));
         // Empties the whole trash and expects a count of 1: the other app was restored before, so
         // only the diary is in there.
         EXPECT_EQ(must(s.purge_all()), 1u);
       }},
  };
  for (const auto& r : removals) {
    TestLibrary lib;
    auto keep = must(lib.store().insert_app("k", "Kept", "<p>k</p>", "p", "m", ""));
    auto diary = must(lib.store().insert_app("d", "Diary", "<p>d</p>", "p", "m", ""));
    lib.exec("INSERT INTO meta(owner, key, value) VALUES ('', 'app-shown:" + std::to_string(diary) +
             "', '[]'), ('', 'app-shown:" + std::to_string(keep) + "', '[]')");
    // Trashing and restoring must not count as gone: the list stays empty, and this app's meta row
    // has to be there at the end.
    must(lib.store().delete_current(keep));
    must(lib.store().restore_deleted(keep, std::nullopt));
    EXPECT_EQ(must(lib.store().take_gone_apps()), std::vector<std::int64_t>{}) << r.name;
    r.remove(lib.store(), diary);
    // Its page's storage space is cleared by whoever takes the list: once.
    EXPECT_EQ(must(lib.store().take_gone_apps()), std::vector<std::int64_t>{diary}) << r.name;
    EXPECT_EQ(must(lib.store().take_gone_apps()), std::vector<std::int64_t>{}) << r.name;
    EXPECT_EQ(lib.integer("SELECT count(*) FROM meta WHERE key = 'app-shown:" + std::to_string(diary) + "'"),
              0)
        << r.name;
    EXPECT_EQ(lib.integer("SELECT count(*) FROM meta WHERE key = 'app-shown:" + std::to_string(keep) + "'"),
              1)
        << r.name;
    // The diary had the highest number. SQLite by default gives a new row the highest number
    // present plus one, so with ids 1 and 2 and the second deleted, 2 would come again; the test
    // asks for more than that.
    auto next = must(lib.store().insert_app("n", "Next", "<p>n</p>", "p", "m", ""));
    EXPECT_GT(next, diary) << r.name;
    // The newest number gone, then a start: still not given again.
    EXPECT_TRUE(must(lib.store().delete_app(next))) << r.name;
    // Opens a second store on the same file, so the highest number ever given has to be kept in
    // the file and not in memory.
    auto reopened = SqliteStore::open(lib.file().string());
    ASSERT_TRUE(reopened) << r.name;
    auto after = must((*reopened)->insert_app("a", "After", "<p>a</p>", "p", "m", ""));
    EXPECT_GT(after, next) << r.name;
  }
}

// A page from a file comes in with its request linked, or is found by its
// page through the index on the page's length, never by reading every app.
TEST(Apps, APageFromAFileComesWithItsRequestAndIsFoundByIndex) {
  // The other app's page has the same length but one different letter. A lookup that trusted the
  // length alone would return it and add nothing.
  TestLibrary lib;
  auto& store = lib.store();
  lib.add_app("Same length", "r", "<p>b</p>");
  auto first = must(store.add_page_with_request("a clock", "Clock", "<p>a</p>", "file", ""));
  EXPECT_TRUE(first.added);
  EXPECT_EQ(
      lib.integer("SELECT count(*) FROM prompts WHERE app_id = ?1 AND text = 'a clock' AND from_cache = 0",
                  {cell_int(first.id)}),
      1);
  EXPECT_EQ(version_rows(lib, first.id), 1);
  // Same page under another title and request: the existing app is returned, and the request is
  // not logged, so one prompt remains.
  auto again = must(store.add_page_with_request("other", "Other", "<p>a</p>", "file", ""));
  EXPECT_FALSE(again.added);
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(must(store.find_by_html("<p>a</p>")), first.id);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM prompts"), 1);
  // The unary plus keeps SQLite from using an index on html itself, which leaves the length as the
  // term to search by. The last column of each plan row is its description, and the name of the
  // length index must appear there.
  auto plan = lib.rows(
      "EXPLAIN QUERY PLAN SELECT id FROM apps WHERE owner = owner() AND length(html) = length(?1) AND "
      "+html = ?1 AND deleted_at IS NULL LIMIT 1",
      {cell_text("<p>a</p>")});
  std::string details;
  for (const auto& row : plan) details += std::get<std::string>(row.back()) + ";";
  EXPECT_NE(details.find("apps_page_length"), std::string::npos) << details;
}

}  // namespace
}  // namespace doskel::store
