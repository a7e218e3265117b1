/*
 * Checks how pictures a page reads are remembered for the library app on screen. Each test feeds
 * file reads to the recorder for one task and then parses the record back from the store, where it
 * lies under a key made from the app's id. A record pairs a fingerprint of the app's HTML with the
 * pictures shown for it, so an edit to the app eventually starts a new list. Recording needs the
 * task's conversation state, which is why the tests also hold that lock or clear the current app.
 */
#include "app/agent/pages/shown_records.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/state/app_state.hpp"
#include "core/pages/shown_record.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

class ShownRecords : public ::testing::Test {
 protected:
  ShownRecords() {
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    auto inserted = state.store->insert_app("a gallery", "Gallery", "<p>v1</p>", "p", "m", "en");
    EXPECT_TRUE(inserted);
    app_id = *inserted;
    state.tasks.get_or_create(kTask)->conversation_state.lock()->current_app = CurrentApp{app_id, "Gallery"};
  }

  // Taking the time as an argument lets a test move past the 5 second interval without sleeping.
  void read_file(std::int64_t id,
                 std::chrono::steady_clock::time_point at = std::chrono::steady_clock::now()) {
    record_shown_resource_at(state, kTask, "vfile_read", {{"id", id}},
                             {{"file", {{"id", id}, {"mime", "image/png"}}}}, at);
  }
  core::ShownRecord stored() {
    const auto text = state.store->meta_get(core::shown_record_key(app_id));
    EXPECT_TRUE(text);
    // A missing entry parses to an empty record, which is what the tests for "nothing recorded"
    // compare with.
    return core::parse_shown_record(text ? *text : std::nullopt);
  }
  core::Shown file(std::int64_t id) { return {core::Shown::Kind::File, id, {}, {}, {}}; }

  static constexpr std::uint64_t kTask = 5;
  doskel::testing::TempDir home;
  AppState state;
  std::int64_t app_id = 0;
};

TEST_F(ShownRecords, RecordsEachPictureOnceForTheCurrentHtml) {
  read_file(1);
  read_file(1);
  read_file(2);
  EXPECT_EQ(stored(), (core::ShownRecord{core::text_fingerprint("<p>v1</p>"), {file(1), file(2)}}));

  // The app changed: its HTML is looked at again 5 seconds after the last
  // look, and then its old entries give way to the next picture.
  const auto edited = std::chrono::steady_clock::now();
  ASSERT_TRUE(state.store->update_app(app_id, "again", "<p>v2</p>", "p", "m"));
  read_file(3, edited);
  EXPECT_EQ(stored(), (core::ShownRecord{core::text_fingerprint("<p>v1</p>"), {file(1), file(2), file(3)}}));
  read_file(4, edited + std::chrono::seconds(5));
  EXPECT_EQ(stored(), (core::ShownRecord{core::text_fingerprint("<p>v2</p>"), {file(4)}}));
}

TEST_F(ShownRecords, CallsAtTheSameTimeLoseNoPicture) {
  std::vector<std::jthread> callers;
  for (int caller = 0; caller < 8; ++caller)
    callers.emplace_back([this, caller] {
      for (int k = 0; k < 10; ++k) read_file(caller * 10 + k);
    });
  // Clearing the vector joins the threads, so the 8 * 10 different ids, 0 to 79, have been handed
  // in before the count.
  callers.clear();
  EXPECT_EQ(stored().shown.size(), 80U);
}

TEST_F(ShownRecords, NothingIsRecordedWhileATurnHoldsTheTaskOrNoSavedAppShows) {
  {
    // The same thread holds this lock during the call, so a recorder that waited for it would hang
    // here; it has to give up and skip the picture.
    auto held = state.tasks.find(kTask)->conversation_state.lock();
    read_file(1);
  }
  EXPECT_EQ(stored(), core::ShownRecord{});
  state.tasks.find(kTask)->conversation_state.lock()->current_app.reset();
  read_file(1);
  record_shown_resource(state, 99, "vfile_read", {{"id", 1}}, {{"file", {{"id", 1}, {"mime", "image/png"}}}});
  EXPECT_EQ(stored(), core::ShownRecord{});
  // Recording for an unknown task must not create that task.
  EXPECT_FALSE(state.tasks.find(99));
}

TEST_F(ShownRecords, AnotherLibraryKeepsItsOwnRecord) {
  read_file(1);
  // This second owner keeps the first library open while the state points to the other one.
  const std::shared_ptr<store::Store> first = state.store;
  auto opened = store::SqliteStore::open((home / "other.sqlite").string());
  ASSERT_TRUE(opened);
  state.store = *opened;
  // Both libraries give their app the same id, hence the same record key, so the records can
  // differ only by the store. The recorder must not reuse the HTML it has just looked at in the
  // first library either.
  ASSERT_EQ(state.store->insert_app("a gallery", "Gallery", "<p>other</p>", "p", "m", "en"), app_id);
  read_file(2);
  EXPECT_EQ(stored(), (core::ShownRecord{core::text_fingerprint("<p>other</p>"), {file(2)}}));
  state.store = first;
  EXPECT_EQ(stored(), (core::ShownRecord{core::text_fingerprint("<p>v1</p>"), {file(1)}}));
}

}  // namespace
}  // namespace doskel::app
