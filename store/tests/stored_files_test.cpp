#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "store/sqlite/rows.hpp"
#include "support/library_fixture.hpp"

namespace doskel::store {
namespace {

using testing::TestLibrary;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

NewVFile new_file(std::string name, std::optional<std::int64_t> folder = std::nullopt,
                  std::string mime = "text/plain", std::vector<std::string> tags = {},
                  std::string description = "") {
  NewVFile f;
  f.name = std::move(name);
  f.folder_id = folder;
  f.mime = std::move(mime);
  f.tags = std::move(tags);
  f.description = std::move(description);
  f.source = "upload";
  return f;
}

std::int64_t folder(SqliteStore& store, const std::string& name,
                    std::optional<std::int64_t> parent = std::nullopt) {
  auto made = store.vfolder_create(parent, name);
  if (!made) throw std::runtime_error(made.error().message);
  return made->first.id;
}

std::vector<std::string> names(const std::vector<VFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.name);
  return out;
}

class StoredFiles : public ::testing::Test {
 protected:
  void SetUp() override { set_test_clock(1'700'000'000); }
  void TearDown() override { set_test_clock(std::nullopt); }
  TestLibrary lib;
  SqliteStore& store = lib.store();
};

TEST_F(StoredFiles, SameBytesNameAndFolderAddNothing) {
  std::int64_t box = folder(store, "Box");
  NewVFile meta = new_file("abc.txt", std::nullopt, "text/plain", {"b", "a"}, "letters");
  meta.source_path = "/home/p/abc.txt";
  meta.original_modified_at = 1'600'000'000;
  auto first = store.vfile_add(meta, bytes("abc"));
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(first->created);
  const VFile& f = first->file;
  EXPECT_EQ(f.sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(f.size, 3);
  EXPECT_EQ(f.tags, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(f.source_path, "/home/p/abc.txt");
  EXPECT_EQ(f.original_modified_at, 1'600'000'000);
  EXPECT_EQ(f.created_at, 1'700'000'000);
  EXPECT_EQ(f.kind, "text");
  EXPECT_EQ(store.vfile_data(f.id), bytes("abc"));

  set_test_clock(1'700'000'500);
  auto again = store.vfile_add(new_file("abc.txt"), bytes("abc"));
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->created);
  EXPECT_EQ(again->file, f);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfiles"), 1);

  EXPECT_TRUE(store.vfile_add(new_file("other.txt"), bytes("abc"))->created);
  EXPECT_TRUE(store.vfile_add(new_file("abc.txt", box), bytes("abc"))->created);
  EXPECT_TRUE(store.vfile_add(new_file("abc.txt"), bytes("abd"))->created);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfiles"), 4);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfile_data"), 4);
}

TEST_F(StoredFiles, AFolderThatNoLongerExistsStoresNothing) {
  std::int64_t gone = folder(store, "Gone");
  std::int64_t file = store.vfile_add(new_file("a.txt"), bytes("a"))->file.id;
  ASSERT_TRUE(store.vfolder_delete(gone));
  auto added = store.vfile_add(new_file("b.txt", gone), bytes("b"));
  ASSERT_FALSE(added);
  EXPECT_EQ(added.error().message, "That folder no longer exists.");
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfiles"), 1);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfile_data"), 1);
  EXPECT_EQ(store.vfile_move(file, gone).error().message, "That folder no longer exists.");
  EXPECT_EQ(store.vfolder_create(gone, "child").error().message, "That folder no longer exists.");
  // Another owner's folder is no folder of this owner.
  auto other = store.for_owner("someone");
  std::int64_t theirs = folder(*other, "Theirs");
  EXPECT_EQ(store.vfile_add(new_file("c.txt", theirs), bytes("c")).error().message,
            "That folder no longer exists.");
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfiles"), 1);
}

TEST_F(StoredFiles, FoldersCreateRenameMoveAndDeleteWithTheirSubtrees) {
  auto made = store.vfolder_create(std::nullopt, "Photos");
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->second);
  std::int64_t photos = made->first.id;
  auto same = store.vfolder_create(std::nullopt, "PHOTOS");
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->second);
  EXPECT_EQ(same->first, made->first);
  EXPECT_EQ(store.vfolder_create(std::nullopt, "a/b").error().message,
            "A name cannot be empty, `.` or `..`, or contain `/` or `\\`.");

  std::int64_t y2020 = folder(store, "2020", photos);
  std::int64_t summer = folder(store, "Summer", y2020);
  std::int64_t docs = folder(store, "Docs");
  std::int64_t docs_2020 = folder(store, "2020", docs);
  std::int64_t in_summer =
      store.vfile_add(new_file("beach.png", summer, "image/png"), bytes("sand"))->file.id;
  std::int64_t in_2020 = store.vfile_add(new_file("a.txt", y2020), bytes("a"))->file.id;
  std::int64_t at_root = store.vfile_add(new_file("root.txt"), bytes("r"))->file.id;

  // Renaming: siblings clash without regard to case; the folder's own name in
  // another case passes.
  EXPECT_EQ(store.vfolder_rename(docs, "photos").error().message,
            "There is already a folder called photos there.");
  EXPECT_EQ(store.vfolder_rename(docs, "").error().message,
            "A name cannot be empty, `.` or `..`, or contain `/` or `\\`.");
  EXPECT_EQ(store.vfolder_rename(photos, "PHOTOS"), true);
  EXPECT_EQ(store.vfolder_rename(99999, "x"), false);

  // Moving: never into its own subtree, never next to a namesake.
  for (std::int64_t into : {photos, y2020, summer}) {
    auto moved = store.vfolder_move(photos, into);
    ASSERT_FALSE(moved) << into;
    EXPECT_EQ(moved.error().message, "A folder cannot be moved into itself or one of its subfolders.");
  }
  EXPECT_EQ(store.vfolder_move(y2020, docs).error().message, "There is already a folder of that name there.");
  EXPECT_EQ(store.vfolder_move(summer, std::nullopt), true);
  EXPECT_EQ(store.vfolder_move(summer, docs_2020), true);
  EXPECT_EQ(store.vfolder_move(docs, 424242).error().message, "That folder no longer exists.");

  auto all = store.vfolders();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 5u);
  EXPECT_EQ(all->front().name, "2020");  // by name, then id
  EXPECT_EQ((*all)[4].name, "Summer");
  EXPECT_EQ((*all)[4].parent_id, docs_2020);

  // Deleting Docs takes 2020 below it, Summer below that and the file there.
  EXPECT_EQ(store.vfolder_delete(docs), true);
  EXPECT_EQ(store.vfolder_delete(docs), false);
  EXPECT_FALSE(store.vfile_get(in_summer));
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfile_data WHERE file_id = ?1", {cell_int(in_summer)}), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfolders"), 2);
  EXPECT_EQ(store.vfolder_delete(photos), true);
  EXPECT_FALSE(store.vfile_get(in_2020));
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfolders"), 0);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfile_data"), 1);
  EXPECT_TRUE(store.vfile_get(at_root));
}

// A tree deeper than SQLite lets cascades recurse (a thousand levels) was
// once stored by unpacking an archive; it must still go, files and all.
TEST_F(StoredFiles, AFolderTreeDeeperThanCascadesRecurseIsDeletedWhole) {
  const std::int64_t top = folder(store, "Deep");
  std::int64_t at = top;
  std::vector<std::int64_t> files;
  for (int depth = 0; depth < 2000; ++depth) {
    at = folder(store, "a", at);
    if (depth % 500 == 0)
      files.push_back(store.vfile_add(new_file(std::to_string(depth) + ".txt", at), bytes("x"))->file.id);
  }
  const std::int64_t beside = folder(store, "Beside");
  const std::int64_t kept = store.vfile_add(new_file("kept.txt", beside), bytes("k"))->file.id;

  const auto deleted = store.vfolder_delete(top);
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_TRUE(*deleted);
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfolders"), 1);
  for (const auto id : files) EXPECT_FALSE(store.vfile_get(id));
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfile_data"), 1);
  EXPECT_TRUE(store.vfile_get(kept));
}

TEST_F(StoredFiles, PagesSortAndSearch) {
  std::int64_t box = folder(store, "Box");
  auto add = [&](const std::string& name, std::size_t size, std::optional<std::int64_t> in = std::nullopt,
                 std::string description = "") {
    return store
        .vfile_add(new_file(name, in, "text/plain", {}, description), Bytes(size, std::uint8_t(name[0])))
        ->file.id;
  };
  add("b.txt", 10);
  add("A.txt", 10);
  add("c.txt", 30);
  add("d.txt", 5);
  add("É tude.txt", 1, box);
  add("e.txt", 2, box, "costs 50% more");
  add("f.txt", 2, box, "costs 500 more");

  auto by_size = store.vfile_page(VFileQuery{std::nullopt, "", "size", true, std::nullopt, 0});
  ASSERT_TRUE(by_size);
  EXPECT_EQ(names(by_size->files), (std::vector<std::string>{"c.txt", "A.txt", "b.txt", "d.txt"}));
  EXPECT_EQ(by_size->total, 4u);
  EXPECT_EQ(by_size->next, std::nullopt);

  // Pages of two over the root by name; a zero limit is one file.
  std::vector<std::string> seen;
  std::optional<std::uint64_t> next = 0;
  while (next) {
    auto page = store.vfile_page(VFileQuery{std::nullopt, "  ", "name", false, 2, *next});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->total, 4u);
    for (auto& f : page->files) seen.push_back(f.name);
    next = page->next;
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"A.txt", "b.txt", "c.txt", "d.txt"}));
  EXPECT_EQ(store.vfile_page(VFileQuery{std::nullopt, "", "", false, 0, 1})->next, 2u);
  EXPECT_EQ(store.vfile_page(VFileQuery{std::nullopt, "", "", false, 0, 1})->files.size(), 1u);

  EXPECT_EQ(names(store.vfile_page(VFileQuery{box, "", "", true, std::nullopt, 0})->files),
            (std::vector<std::string>{"É tude.txt", "f.txt", "e.txt"}));  // NOCASE folds ASCII only

  // A search covers every folder; wildcards in it are literal; letters fold
  // beyond ASCII in pages but not in lists.
  auto found = store.vfile_page(VFileQuery{std::nullopt, "COSTS 50%", "", false, std::nullopt, 0});
  EXPECT_EQ(names(found->files), (std::vector<std::string>{"e.txt"}));
  EXPECT_EQ(names(store.vfile_page(VFileQuery{std::nullopt, "é", "", false, std::nullopt, 0})->files),
            (std::vector<std::string>{"É tude.txt"}));
  EXPECT_EQ(names(store.vfile_page(VFileQuery{std::nullopt, "_", "", false, std::nullopt, 0})->files),
            std::vector<std::string>{});
  EXPECT_TRUE(store.vfile_list("é", "", "", 10)->empty());
  EXPECT_EQ(names(*store.vfile_list("50% COSTS", "", "", 10)), (std::vector<std::string>{"e.txt"}));
}

TEST_F(StoredFiles, ListsByMimePrefixTagAndNewestFirst) {
  for (auto [name, mime, tags, at] :
       std::vector<std::tuple<std::string, std::string, std::vector<std::string>, int>>{
           {"one.png", "image/png", {"x", "holiday"}, 1},
           {"two.JPG", "IMAGE/JPEG", {"xy"}, 2},
           {"three.txt", "text/plain", {"x"}, 3},
           {"four.png", "image/png", {}, 3},
       }) {
    set_test_clock(at);
    ASSERT_TRUE(store.vfile_add(new_file(name, std::nullopt, mime, tags), bytes(name)));
  }
  EXPECT_EQ(names(*store.vfile_list("", "image/", "", 10)),
            (std::vector<std::string>{"four.png", "two.JPG", "one.png"}));
  EXPECT_EQ(names(*store.vfile_list("", "", "X", 10)), (std::vector<std::string>{"three.txt", "one.png"}));
  EXPECT_EQ(names(*store.vfile_list("", "image/", "x", 10)), (std::vector<std::string>{"one.png"}));
  EXPECT_EQ(names(*store.vfile_list("", "", "", 2)), (std::vector<std::string>{"four.png", "three.txt"}));
  EXPECT_EQ(names(*store.vfile_list("holiday upload", "", "", 10)), (std::vector<std::string>{"one.png"}));
}

TEST_F(StoredFiles, ChangesBelongToTheOwner) {
  auto other = store.for_owner("someone");
  std::int64_t mine = store.vfile_add(new_file("mine.txt"), bytes("m"))->file.id;
  std::int64_t box = folder(store, "Box");

  set_test_clock(1'700'000'100);
  EXPECT_EQ(store.vfile_update(mine, "renamed.txt", "about", {"t1", "t2"}), true);
  store.vfile_opened(mine);
  store.vfile_opened(mine);
  store.vfile_opened(31337);  // no such file: nothing happens
  EXPECT_EQ(store.vfile_move(mine, box), true);
  auto f = store.vfile_get(mine);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->name, "renamed.txt");
  EXPECT_EQ(f->tags, (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(f->open_count, 2);
  EXPECT_EQ(f->last_opened_at, 1'700'000'100);
  EXPECT_EQ(f->updated_at, 1'700'000'100);
  EXPECT_EQ(f->folder_id, box);
  EXPECT_EQ(names(*store.vfile_folder(box)), (std::vector<std::string>{"renamed.txt"}));
  EXPECT_TRUE(store.vfile_folder(std::nullopt)->empty());

  EXPECT_FALSE(other->vfile_get(mine));
  EXPECT_FALSE(other->vfile_data(mine));
  EXPECT_EQ(other->vfile_update(mine, "x", "", {}), false);
  EXPECT_EQ(other->vfile_move(mine, std::nullopt), false);
  EXPECT_EQ(other->vfile_delete(mine), false);
  EXPECT_EQ(other->vfolder_rename(box, "x"), false);
  EXPECT_EQ(other->vfolder_delete(box), false);
  EXPECT_TRUE(other->vfolders()->empty());
  EXPECT_EQ(other->vfile_page(VFileQuery{box, "", "", false, std::nullopt, 0})->total, 0u);
  EXPECT_TRUE(other->vfile_list("", "", "", 10)->empty());

  EXPECT_EQ(store.vfile_delete(mine), true);
  EXPECT_FALSE(store.vfile_data(mine));
  EXPECT_EQ(lib.integer("SELECT count(*) FROM vfile_data"), 0);
}

}  // namespace
}  // namespace doskel::store
