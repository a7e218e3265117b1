/*
 * Creates, renames, moves, updates and removes stored files and folders through the commands, then
 * reads the store directly to see what really changed. Several kinds of outcome are kept apart: a
 * refusal with a message, a null answer that also covers ids nobody has, and, for moves, a list of
 * failures beside the moves that went through. Removal is checked on disk as well, since each file
 * can have a scratch folder outside the store.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/files/vfiles/stored_files.hpp"
#include "app/commands/vfiles/vfolder_commands.hpp"
#include "vfile_fixture.hpp"

namespace doskel::app::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class VfolderCommands : public VfileFixture {
 protected:
  // A read-only copy in the file's scratch folder, as opening leaves it.
  void leave_scratch_copy(std::int64_t file) {
    fs::create_directories(file_scratch_dir(file));
    const fs::path copy = file_scratch_dir(file) / "copy.txt";
    std::ofstream(copy) << "x";
    // The mode makes the file itself unwritable, but deleting it depends on the folder's mode, so
    // removal must still manage it.
    fs::permissions(copy, fs::perms::owner_read);
  }
};

TEST_F(VfolderCommands, CreatingAndRenamingKeepNamesUniqueWithoutRegardToCase) {
  const auto made = call("vfolder_create", with_token({{"name", "  Reports  "}}));
  ASSERT_TRUE(made.ok) << made.value;
  // The blanks around the name are cut off before it is stored and compared.
  EXPECT_EQ(made.value["name"], "Reports");
  EXPECT_EQ(made.value["parent_id"], nullptr);
  const std::int64_t reports = made.value["id"];
  struct Case {
    json args;
    std::string refusal;  // empty: created
  };
  const std::string name_refused = "A name cannot be empty, `.` or `..`, or contain `/` or `\\`.";
  // Names have to differ only within one parent: a second Reports is accepted inside the first.
  // Refusals quote the name as trimmed, with the case that was typed.
  const std::vector<Case> cases = {
      {{{"name", " rePORTS "}}, "There is already a folder called rePORTS there."},
      {{{"name", "Reports"}, {"parent", reports}}, ""},
      {{{"name", ".."}}, name_refused},
      {{{"name", "a/b"}}, name_refused},
      {{{"name", "a\\b"}}, name_refused},
      {{{"name", "   "}}, name_refused},
      {{{"name", "x"}, {"parent", 99999}}, "That folder no longer exists."},
  };
  for (const auto& c : cases) {
    const auto answer = call("vfolder_create", with_token(c.args));
    EXPECT_EQ(answer.ok, c.refusal.empty()) << c.args.dump() << answer.value;
    if (!c.refusal.empty()) {
      EXPECT_EQ(answer.value, c.refusal) << c.args.dump();
    }
  }
  const std::int64_t other = call("vfolder_create", with_token({{"name", "Other"}})).value["id"];
  // A folder does not clash with itself, so changing only the case of its own name is allowed. The
  // same name for the other folder is refused on the next line.
  EXPECT_EQ(call("vfolder_rename", with_token({{"id", reports}, {"name", " REPORTS "}})).value, nullptr);
  EXPECT_EQ(call("vfolder_rename", with_token({{"id", other}, {"name", "reports"}})).value,
            "There is already a folder called reports there.");
  // Renaming an id that does not exist is answered with null, like a success, and creates nothing.
  EXPECT_EQ(call("vfolder_rename", with_token({{"id", 424242}, {"name", "x"}})).value, nullptr);
  const auto folders = state.store->vfolders();
  ASSERT_TRUE(folders);
  // The three are Reports, the Reports inside it, and Other. Other was created last yet is listed
  // first, so the listing does not follow creation order.
  ASSERT_EQ(folders->size(), 3u);
  EXPECT_EQ((*folders)[0].name, "Other");
  EXPECT_EQ((*folders)[1].id, reports);
  EXPECT_EQ((*folders)[1].name, "REPORTS");
}

TEST_F(VfolderCommands, EachMoveStandsAlone) {
  const auto outer = add_folder("outer");
  const auto inner = add_folder("inner", outer);
  const auto target = add_folder("target");
  const auto loose = add_folder("loose");
  const auto file = add_file("notes.txt");
  const auto other = add_file("other.txt");

  // With nothing to move, the call still succeeds and gives an empty list of failures.
  EXPECT_EQ(call("vfiles_move", with_token({{"files", json::array()}, {"folders", json::array()}})).value,
            (json{{"failed", json::array()}}));
  const auto moved = call(
      "vfiles_move", with_token({{"files", {file, 777777}}, {"folders", {outer, loose}}, {"folder", inner}}));
  ASSERT_TRUE(moved.ok) << moved.value;
  // Of the four items only outer is reported, because inner lies inside it. The unknown file id is
  // passed over silently, and the failed move does not hold back notes.txt or loose.
  EXPECT_EQ(moved.value["failed"], json({"A folder cannot be moved into itself or one of its subfolders."}));
  EXPECT_EQ(state.store->vfile_get(file)->folder_id, inner);
  const auto folders = *state.store->vfolders();
  for (const auto& folder : folders)
    if (folder.id == loose) {
      EXPECT_EQ(folder.parent_id, inner);
    }

  // Differs from loose only in case, which is enough to block the move into target further down.
  add_folder("Loose", target);
  const auto refused =
      call("vfiles_move", with_token({{"files", {other}}, {"folders", {loose}}, {"folder", 888888}}));
  // Each item fails separately when the destination is missing. A file's message begins with its
  // name, a folder's does not.
  EXPECT_EQ(refused.value["failed"],
            json({"other.txt: That folder no longer exists.", "That folder no longer exists."}));
  EXPECT_EQ(
      call("vfiles_move", with_token({{"files", json::array()}, {"folders", {loose}}, {"folder", target}}))
          .value["failed"],
      json({"There is already a folder of that name there."}));
  // Back to the root: no folder, null and 0 all name it.
  EXPECT_EQ(call("vfiles_move", with_token({{"files", {file}}, {"folders", json::array()}, {"folder", 0}}))
                .value["failed"],
            json::array());
  // 0 is accepted as the root but never stored: the file ends up with no folder at all.
  EXPECT_EQ(state.store->vfile_get(file)->folder_id, std::nullopt);
}

TEST_F(VfolderCommands, UpdatesTrimAndNormaliseWhatWasTyped) {
  const auto file = add_file("notes.txt");
  EXPECT_EQ(call("vfile_update",
                 with_token(
                     {{"id", file}, {"name", " plan.txt "}, {"description", "  mine "}, {"tags", "A, a,,b"}}))
                .value,
            nullptr);
  auto stored = *state.store->vfile_get(file);
  EXPECT_EQ(stored.name, "plan.txt");
  EXPECT_EQ(stored.description, "mine");
  // "A, a,,b" splits into A, a, an empty piece and b. Lower case turns A into a, the repeat and
  // the empty piece are dropped, and a and b remain in their order.
  EXPECT_EQ(stored.tags, (std::vector<std::string>{"a", "b"}));
  // Lower case applies to accented letters too, so both spellings collapse into one tag.
  EXPECT_EQ(parse_tags_text(" Été ,ÉTÉ, x "), (std::vector<std::string>{"été", "x"}));
  EXPECT_EQ(
      call("vfile_update", with_token({{"id", file}, {"name", "a/b"}, {"description", ""}, {"tags", ""}}))
          .value,
      "A name cannot be empty, `.` or `..`, or contain `/` or `\\`.");
  // The refused name has not replaced the one stored before.
  EXPECT_EQ(state.store->vfile_get(file)->name, "plan.txt");
  // As with renaming a folder, updating an unknown id is answered with null.
  EXPECT_EQ(
      call("vfile_update", with_token({{"id", 99999}, {"name", "x"}, {"description", ""}, {"tags", ""}}))
          .value,
      nullptr);
}

TEST_F(VfolderCommands, RemovingClearsTheScratchFoldersOfEveryFileBelow) {
  const auto top = add_folder("top");
  const auto middle = add_folder("middle", top);
  const auto bottom = add_folder("bottom", middle);
  const auto kept_folder = add_folder("kept");
  // One file at each of the three levels, so clearing only the top folder's own files would leave
  // two scratch folders behind.
  const std::vector<std::int64_t> gone = {add_file("1.txt", "1", top), add_file("2.txt", "2", middle),
                                          add_file("3.txt", "3", bottom)};
  const auto kept = add_file("4.txt", "4", kept_folder);
  for (const auto id : gone) leave_scratch_copy(id);
  // The kept file gets a copy too, so the test would notice if removal cleared more than the files
  // below top.
  leave_scratch_copy(kept);

  EXPECT_EQ(call("vfolder_remove", with_token({{"id", top}})).value, nullptr);
  for (const auto id : gone) {
    EXPECT_FALSE(fs::exists(file_scratch_dir(id))) << id;
    EXPECT_FALSE(state.store->vfile_get(id)) << id;
  }
  EXPECT_TRUE(fs::exists(file_scratch_dir(kept)));
  // Of the four folders, top, middle and bottom are gone and only kept is left.
  EXPECT_EQ(state.store->vfolders()->size(), 1u);

  EXPECT_EQ(call("vfile_remove", with_token({{"id", kept}})).value, nullptr);
  EXPECT_FALSE(fs::exists(file_scratch_dir(kept)));
  // Removing the same file again, or a folder that never existed, gives null as well, so a
  // repeated request does no harm.
  EXPECT_EQ(call("vfile_remove", with_token({{"id", kept}})).value, nullptr);
  EXPECT_EQ(call("vfolder_remove", with_token({{"id", 123456}})).value, nullptr);
}

}  // namespace
}  // namespace doskel::app::testing
