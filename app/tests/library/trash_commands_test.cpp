/*
 * Follows apps into the trash, back out of it and out of the library for good. Each test creates
 * an app with numbered versions, puts it on screen and runs the commands in sequence, since each
 * step depends on the state the last one left. Deleting takes away the current version, and the
 * next older one takes its place; when the last version goes, the app itself is in the trash. Undo
 * also shows the app again, while a restore from the trash changes only the library.
 */
#include <gtest/gtest.h>

#include "library_task_fixture.hpp"

namespace doskel::app::testing {
namespace {

class TrashCommands : public LibraryTask {};

TEST_F(TrashCommands, DeletingTheNewestOfThreeVersionsShowsVersionTwoAndUndoBringsThreeBack) {
  const auto app = app_with_versions(3);
  on_screen(app);
  // Read before the delete: `rows` lists only live versions, and the row id of version 3 is needed
  // later to undo.
  const auto row = rows(app);

  // Compared as text, so the order of the keys is checked along with their values.
  EXPECT_EQ(sent("delete_current_app"), R"({"app_id":)" + std::to_string(app) + R"(,"version_id":)" +
                                            std::to_string(row.at(3)) +
                                            R"(,"title":"Plant log","promoted":2})");
  ASSERT_EQ(done.payloads().size(), 1u);
  EXPECT_EQ(done.payloads()[0]["text"], "Deleted. Version 2 is now the current app.");
  EXPECT_EQ(state.pages.page_html(render.payloads().at(0)["id"]), page(2));
  EXPECT_EQ(task_session(state, 1)->conversation_state.lock()->requests, std::vector<std::string>{"step 1"});

  const json trash = ok("deleted_apps");
  ASSERT_EQ(trash.size(), 1u);
  // A single trashed version has its own number and a `versions` of 0. A whole trashed app, as in
  // the next test, has a null version and counts its versions instead.
  EXPECT_EQ(trash[0]["version"], 3);
  EXPECT_EQ(trash[0]["versions"], 0);

  EXPECT_EQ(ok("undo_delete_app", {{"appId", app}, {"versionId", row.at(3)}}),
            (json{{"title", "Plant log"}, {"prompt", "step 1"}, {"path", ""}}));
  EXPECT_EQ(done.payloads().back()["text"], "Restored.");
  EXPECT_EQ(current_html(app), page(3));
  EXPECT_EQ(ok("deleted_apps"), json::array());
}

TEST_F(TrashCommands, DeletingTheOnlyVersionTrashesTheAppAndUndoWorksOnce) {
  const auto app = app_with_versions(1);
  on_screen(app);
  const std::int64_t only = rows(app).at(1);

  const json outcome = ok("delete_current_app");
  EXPECT_EQ(outcome["version_id"], only);
  // No older version is left to take over, so nothing is promoted and no page is drawn.
  EXPECT_TRUE(outcome["promoted"].is_null());
  EXPECT_TRUE(render.payloads().empty());  // the front end clears the screen itself
  // The task still points to the app after the delete, so the second attempt is refused by the
  // library and not for want of an app on screen.
  EXPECT_EQ(refused("delete_current_app"), "That app is no longer in the library.");

  const auto trash = nlohmann::ordered_json::parse(sent("deleted_apps"));
  ASSERT_EQ(trash.size(), 1u);
  // The time of deletion cannot be known beforehand, so it is copied from the answer; everything
  // else is compared literally.
  EXPECT_EQ(trash[0].dump(), R"({"app_id":)" + std::to_string(app) +
                                 R"(,"version_id":null,"version":null,"title":"Plant log","prompt":"step 1",)"
                                 R"("deleted_at":)" +
                                 trash[0]["deleted_at"].dump() + R"(,"versions":1})");

  const json args{{"appId", app}, {"versionId", only}};
  EXPECT_EQ(ok("undo_delete_app", args)["title"], "Plant log");
  EXPECT_EQ(done.payloads().back()["text"], "Restored.");
  // The same arguments worked a moment ago. The first undo emptied the trash, so the second finds
  // nothing.
  EXPECT_EQ(refused("undo_delete_app", args), "There is nothing left to restore.");
}

TEST_F(TrashCommands, ACompletedAppIsNotDeleted) {
  const auto app = app_with_versions(2);
  on_screen(app);
  ASSERT_TRUE(state.store->set_app_completed(app, true));
  EXPECT_EQ(refused("delete_current_app"), "This app is marked completed. Mark it editable to change it.");
  // The refusal comes before any change, so both versions are still live.
  EXPECT_EQ(rows(app).size(), 2u);
}

TEST_F(TrashCommands, RestoringPurgingAndRemovingFollowTheTrashsRules) {
  // Purging an empty trash is no error; it answers with the number of entries removed, here 0.
  EXPECT_EQ(ok("purge_all_deleted_apps"), 0);
  const auto app = app_with_versions(3);
  const auto row = rows(app);
  on_screen(app);
  // The app is live, so a restore is refused with a text, while purging the app or its live
  // version 3 merely answers false.
  EXPECT_EQ(refused("restore_deleted_app", {{"appId", app}}), "There is nothing left to restore.");
  EXPECT_EQ(ok("purge_deleted_app", {{"appId", app}}), false);
  EXPECT_EQ(ok("purge_deleted_app", {{"appId", app}, {"versionId", row.at(3)}}), false);

  // Versions 3 and 2 go to the trash; 3 comes back, then 2, older than the
  // current page, comes back without changing it.
  ok("delete_current_app");
  // The first delete took version 3 and made 2 current, so this one takes 2 and leaves page 1.
  ok("delete_current_app");
  EXPECT_EQ(current_html(app), page(1));
  // Counted after the deletes, which do draw, so that the restores can be shown to add nothing.
  const std::size_t shown = render.payloads().size();
  EXPECT_EQ(ok("restore_deleted_app", {{"appId", app}, {"versionId", row.at(3)}}), "Plant log");
  EXPECT_EQ(current_html(app), page(3));
  EXPECT_EQ(ok("restore_deleted_app", {{"appId", app}, {"versionId", row.at(2)}}), "Plant log");
  EXPECT_EQ(current_html(app), page(3));
  EXPECT_EQ(rows(app).size(), 3u);
  EXPECT_EQ(render.payloads().size(), shown);  // the trash leaves the screen alone

  // Version 3 is current again after the restores, so it is the one trashed here and then purged,
  // which leaves versions 1 and 2.
  ok("delete_current_app");
  EXPECT_EQ(ok("purge_deleted_app", {{"appId", app}, {"versionId", row.at(3)}}), true);
  EXPECT_EQ(rows(app).size(), 2u);

  const auto other = app_with_versions(1, "Clock");
  on_screen(other);
  ok("delete_current_app");
  // An app in the trash can still come back, so it is not reported as gone yet.
  EXPECT_EQ(ok("take_gone_apps"), json::array());
  // `delete_app` also reaches an app already in the trash and takes it out for good; the second
  // call finds nothing and answers false.
  EXPECT_EQ(ok("delete_app", {{"id", other}}), true);
  EXPECT_EQ(ok("delete_app", {{"id", other}}), false);
  EXPECT_EQ(ok("deleted_apps"), json::array());
  // The window keeping pages' storage hears of the app gone for good once.
  EXPECT_EQ(ok("take_gone_apps"), json::array({other}));
  EXPECT_EQ(ok("take_gone_apps"), json::array());
  // A position of 0 means that the message starts with this text; the parser's wording after it is
  // left open.
  EXPECT_EQ(refused("delete_app", {{"id", "x"}}).find("invalid args `id` for command `delete_app`"), 0u);
}

}  // namespace
}  // namespace doskel::app::testing
