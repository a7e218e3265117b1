#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "base/clock.hpp"
#include "store/sqlite/vfile_add_many.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

// What a caller sees of one outcome: the error text, or the file's name,
// size, hash and folder and whether it is new.
std::string seen(const Result<VFileAdded>& outcome) {
  if (!outcome) return "error: " + outcome.error().message;
  const VFile& f = outcome->file;
  return (outcome->created ? "new " : "same ") + f.name + " " + std::to_string(f.size) + " " + f.sha256 +
         " in " + (f.folder_id ? std::to_string(*f.folder_id) : "top");
}

VFileToAdd to_add(std::string name, std::optional<std::int64_t> folder, std::string_view text) {
  NewVFile meta;
  meta.name = std::move(name);
  meta.folder_id = folder;
  meta.mime = "text/plain";
  meta.source = "upload";
  return {meta, Bytes(text.begin(), text.end())};
}

class VFileAddMany : public ::testing::Test {
 protected:
  void SetUp() override { set_test_clock(1'700'000'000); }
  void TearDown() override { set_test_clock(std::nullopt); }

  // The same library state in each: a kept folder, a deleted one and one
  // file already stored.
  static std::pair<std::int64_t, std::int64_t> prepare(SqliteStore& store) {
    const std::int64_t kept = store.vfolder_create(std::nullopt, "Kept")->first.id;
    const std::int64_t gone = store.vfolder_create(std::nullopt, "Gone")->first.id;
    EXPECT_TRUE(store.vfolder_delete(gone));
    EXPECT_TRUE(store.vfile_add(to_add("old.txt", kept, "old").file, Bytes{'o', 'l', 'd'}));
    return {kept, gone};
  }
};

TEST_F(VFileAddMany, AnswersEachFileAsAddingItAloneWould) {
  TestLibrary batched, alone;
  const auto [kept, gone] = prepare(batched.store());
  ASSERT_EQ(prepare(alone.store()), std::make_pair(kept, gone));
  const std::vector<VFileToAdd> files = {
      to_add("a.txt", kept, "a"),         to_add("old.txt", kept, "old"),  // stored before the call
      to_add("a.txt", kept, "a"),                                          // earlier in the same call
      to_add("a.txt", std::nullopt, "a"), to_add("a.txt", kept, "changed"),
      to_add("b.txt", gone, "b"),  // its folder is gone
      to_add("c.txt", kept, ""),
  };

  auto many = vfile_add_many(batched.store(), files);
  ASSERT_EQ(many.size(), files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].file.name);
    EXPECT_EQ(seen(many[i]), seen(alone.store().vfile_add(files[i].file, files[i].data)));
  }
  EXPECT_EQ(seen(many[5]), "error: That folder no longer exists.");
  // An empty file is a file: once it failed as a NULL blob.
  EXPECT_EQ(seen(many[6]).substr(0, 12), "new c.txt 0 ");
  EXPECT_EQ(many[2]->file.id, many[0]->file.id);
  for (auto* lib : {&batched, &alone}) {
    EXPECT_EQ(lib->integer("SELECT count(*) FROM vfiles"), 5);
    EXPECT_EQ(lib->integer("SELECT count(*) FROM vfile_data"), 5);
    EXPECT_EQ(lib->store().vfile_data(many[6]->file.id), Bytes{});
  }
  EXPECT_TRUE(vfile_add_many(batched.store(), {}).empty());
}

// The answered file is not read back after the insert: it must be what a
// later read gives, whatever the fields hold.
TEST_F(VFileAddMany, TheAnsweredFileIsWhatReadingItBackGives) {
  TestLibrary lib;
  auto& store = lib.store();
  const std::int64_t folder = store.vfolder_create(std::nullopt, "In")->first.id;
  std::vector<VFileToAdd> files = {to_add("plain.txt", std::nullopt, "p"), to_add("full.md", folder, "f"),
                                   to_add("bad\xFF\xC3name.txt", folder, "b")};
  files[1].file.description = "notes, with a comma";
  files[1].file.tags = {"a", "", "b c", ""};
  files[1].file.source_path = "/home/x/full.md";
  files[1].file.original_modified_at = 1'600'000'000;
  files[2].file.source_path = "/tmp/\xFE.txt";
  files.push_back(with_hash(to_add("hashed.csv", folder, "x,y")));
  for (auto& answer : vfile_add_many(store, files)) {
    ASSERT_TRUE(answer && answer->created) << answer.error();
    EXPECT_EQ(answer->file, store.vfile_get(answer->file.id));
  }
  auto alone = store.vfile_add(to_add("alone.txt", folder, "alone").file, Bytes{'a'});
  ASSERT_TRUE(alone) << alone.error();
  EXPECT_EQ(alone->file, store.vfile_get(alone->file.id));
}

TEST_F(VFileAddMany, AFailedCommitAnswersEveryFileWithItsErrorAndStoresNone) {
  TestLibrary lib;
  SqliteStore& store = lib.store();
  const auto [kept, gone] = prepare(store);
  const std::vector<VFileToAdd> files = {to_add("a.txt", kept, "a"), to_add("old.txt", kept, "old"),
                                         to_add("b.txt", gone, "b")};
  // The commit hook turns the transaction's COMMIT into a rollback.
  sqlite3_commit_hook(
      store.lock_connection().db().raw(), [](void*) { return 1; }, nullptr);
  auto refused = vfile_add_many(store, files);
  sqlite3_commit_hook(store.lock_connection().db().raw(), nullptr, nullptr);
  ASSERT_EQ(refused.size(), files.size());
  for (const auto& outcome : refused) {
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, refused[0].error().message);
  }
  EXPECT_NE(refused[0].error().message.find("constraint"), std::string::npos) << refused[0].error().message;
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfiles"), 1);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfile_data"), 1);

  // Nothing of the failed call is left open: the next one stores.
  auto again = vfile_add_many(store, files);
  EXPECT_TRUE(again[0] && again[0]->created);
  EXPECT_TRUE(again[1] && !again[1]->created);
  EXPECT_FALSE(again[2]);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfiles"), 2);
}

TEST_F(VFileAddMany, ARunCopiesTheLogIntoTheLibraryAtItsEndAndLeavesTheUsualThreshold) {
  TestLibrary lib;
  SqliteStore& store = lib.store();
  const std::int64_t usual = lib.integer("PRAGMA wal_autocheckpoint");
  const std::string large(6u << 20, 'x');  // past the usual threshold's pages in one commit
  const auto library_bytes = [&] { return std::filesystem::file_size(lib.file()); };
  {
    const FileBatchRun run(store);
    EXPECT_GT(lib.integer("PRAGMA wal_autocheckpoint"), usual);
    const auto before = library_bytes();
    auto stored = vfile_add_many(store, {to_add("big.txt", std::nullopt, large)});
    ASSERT_TRUE(stored[0] && stored[0]->created);
    // Committed to the log only: the library file has not grown by the file.
    EXPECT_LT(library_bytes(), before + large.size());
  }
  EXPECT_EQ(lib.integer("PRAGMA wal_autocheckpoint"), usual);
  EXPECT_GT(library_bytes(), large.size());
  EXPECT_EQ(lib.integer("SELECT length(data) FROM vfile_data"), std::int64_t(large.size()));
}

}  // namespace
}  // namespace doskel::store
