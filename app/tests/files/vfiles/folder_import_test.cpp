/*
 * Imports real folders from a temporary directory into a library store, then compares the stored
 * tree and the report with what was on disk. Three tests call import_folder_tree directly, and the
 * last goes through the command, with a fake folder dialog and a listener for progress events. The
 * fixture's hook notes each dialog request in asked and replies with whatever answer holds at that
 * moment, so a test sets answer before it calls.
 */
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "app/commands/file_intake/archive_intake_commands.hpp"
#include "app/state/events/events.hpp"
#include "app/library/intake/folder_import.hpp"
#include "stored_tree.hpp"
#include "vfile_fixture.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::stored_tree;
using Tree = std::vector<std::string>;

// The tests run as root, whom no folder's mode keeps out. Taking the two
// capabilities that override file modes out of this thread's effective set
// makes the thread meet modes as an unprivileged user does, and the walk
// runs on this thread.
class ModesApplyOnThisThread {
 public:
  ModesApplyOnThisThread() {
    if (::geteuid() != 0) return;
    // Version 3 of this interface passes 64 capability bits as two 32-bit halves, hence the arrays
    // of two. saved_ is never changed after this read, so the destructor can put back exactly what
    // was there.
    EXPECT_EQ(::syscall(SYS_capget, &header_, saved_), 0);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // Both capabilities have numbers below 32, so their bits lie in the first half. Just the
    // effective set is lowered: the permitted set keeps them, and without that the destructor
    // could not raise them again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    EXPECT_EQ(::syscall(SYS_capset, &header_, lowered), 0);
    lowered_ = true;
  }
  ~ModesApplyOnThisThread() {
    if (lowered_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool lowered_ = false;
};

class FolderImport : public testing::VfileFixture {
 protected:
  FolderImport() {
    // HOME is moved inside the temporary directory so that the dialog's start folder can be
    // predicted: the last test expects home/home/Documents.
    env.set("HOME", (home / "home").string());
    register_archive_intake_commands(dispatcher, FileDialogHooks{[this](const DialogRequest& request) {
                                       asked.push_back(request);
                                       return answer;
                                     }});
  }
  fs::path write(const fs::path& path, const std::string& bytes = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  // A folder with everything an import leaves out or cannot read.
  fs::path trip() {
    const fs::path root = home / "Trip";
    write(root / "a.txt", "a");
    write(root / ".hidden.txt");
    write(root / ".dot" / "x.txt");
    write(home / "outside.txt", "outside");
    write(home / "outside" / "o.txt", "outside");
    fs::create_symlink(home / "outside.txt", root / "link.txt");
    fs::create_directory_symlink(home / "outside", root / "linkdir");
    // Opening a pipe for reading blocks until something opens it for writing, so an import that
    // opened this entry without checking its kind would hang the test.
    EXPECT_EQ(::mkfifo((root / "pipe.txt").c_str(), 0600), 0);
    write(root / "sub" / "b.csv", "b,c");
    write(root / "sub" / "doc.pdf", "%PDF");
    fs::create_directories(root / "zz");
    return root;
  }

  std::vector<DialogRequest> asked;
  std::vector<std::string> answer;
};

TEST_F(FolderImport, TheTreeComesInWithoutHiddenNamesLinksOrAnythingButFiles) {
  const fs::path root = trip();
  const auto report = import_folder_tree(*state.store, std::nullopt, root, {.file_bytes = 26'214'400});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(stored_tree(*state.store),
            (Tree{"Trip/", "Trip/a.txt", "Trip/sub/", "Trip/sub/b.csv", "Trip/zz/"}));
  EXPECT_EQ(import_report_json(*report).dump(),
            R"({"added":2,"duplicates":0,"failed":["pipe.txt: That is not a file."],"skipped":1,"folder":)" +
                std::to_string(report->folder) + "}");

  // Again, into the same place: the same folder, every file a duplicate.
  const auto again = import_folder_tree(*state.store, std::nullopt, root / "", {.file_bytes = 26'214'400});
  ASSERT_TRUE(again) << again.error();
  // The second call passes root / "", a path ending in a separator, whose last component is empty.
  // The import must still arrive at the name Trip, or it would not find the same folder.
  EXPECT_EQ(again->folder, report->folder);
  EXPECT_EQ(again->duplicates, 2);
  EXPECT_EQ(again->added, 0);
}

// Names on disk may hold any byte but "/" and NUL: what is stored shows
// every character that could hide or reorder the rest.
TEST_F(FolderImport, NamesComeInWithVisibleStandInsForControlsBidiAndBrokenText) {
  const fs::path root = home / "Odd\u202Ename";
  write(root / "line\nbreak.txt", "a");
  // A control character is stored as its picture, 0x2400 plus its code: 0x1B becomes U+241B, and
  // the line break 0x0A above becomes U+240A. The bytes 0xFF and 0xFE cannot occur in UTF-8, and
  // each turns into one U+FFFD.
  write(root / "sub\x1b" / "bad\xFF\xFE.csv", "b");
  write(root / "plain Ünïcode 写真.md", "c");
  const auto report = import_folder_tree(*state.store, std::nullopt, root, {.file_bytes = 26'214'400});
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(report->added, 3);
  EXPECT_EQ(stored_tree(*state.store),
            (Tree{"Odd<U+202E>name/", "Odd<U+202E>name/line\u240Abreak.txt",
                  "Odd<U+202E>name/plain Ünïcode 写真.md", "Odd<U+202E>name/sub\u241B/",
                  "Odd<U+202E>name/sub\u241B/bad\uFFFD\uFFFD.csv"}));
}

TEST_F(FolderImport, AnUnreadableSubfolderEndsTheImportBeforeAnyFileIsStored) {
  const fs::path root = home / "Locked";
  write(root / "a.txt");
  write(root / "open" / "c.txt");
  write(root / "shut" / "d.txt");
  fs::permissions(root / "shut", fs::perms::none);
  // Declared outside the block so that it outlives the lowered capabilities, which come back when
  // the block ends, even if the assertion inside leaves the test early.
  Result<ImportReport> report;
  {
    ModesApplyOnThisThread unprivileged;
    // The staging itself must really fail, or the test proves nothing.
    ASSERT_EQ(::faccessat(AT_FDCWD, (root / "shut").c_str(), R_OK, AT_EACCESS), -1);
    report = import_folder_tree(*state.store, std::nullopt, root, {.file_bytes = 26'214'400});
  }
  // Without its mode back, the folder could not be listed by an ordinary user when the tree is
  // removed.
  fs::permissions(root / "shut", fs::perms::owner_all);
  ASSERT_FALSE(report);
  EXPECT_EQ(report.error(),
            "Could not read " + (root / "shut").string() + ": Permission denied (os error 13)");
  EXPECT_EQ(stored_tree(*state.store), (Tree{"Locked/", "Locked/open/", "Locked/shut/"}));
}

TEST_F(FolderImport, TheCommandPicksAFolderAndReportsProgress) {
  // answer is still empty here, which stands for a closed dialog: the command succeeds with null
  // and stores nothing.
  const auto cancelled = call("vfiles_import_folder", with_token());
  ASSERT_TRUE(cancelled.ok) << cancelled.value;
  EXPECT_TRUE(cancelled.value.is_null());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].mode, DialogMode::Folder);
  EXPECT_EQ(asked[0].title, "Import folder");
  EXPECT_TRUE(asked[0].filters.empty());
  EXPECT_EQ(asked[0].start_folder, home / "home" / "Documents");
  EXPECT_EQ(stored_tree(*state.store), Tree{});

  answer = {"file://" + trip().string()};
  std::vector<json> events;
  std::mutex lock;
  const auto id = event_hub().listen("files://progress", [&](const json& payload) {
    std::lock_guard held(lock);
    events.push_back(payload);
  });
  const std::int64_t inbox = add_folder("Inbox");
  const auto imported = call("vfiles_import_folder", with_token({{"folder", inbox}, {"progress", "f1"}}));
  // The listener refers to locals of this test, so it is removed before the assertions below can
  // return early.
  event_hub().unlisten(id);
  ASSERT_TRUE(imported.ok) << imported.value;
  EXPECT_EQ(imported.value["added"], 2);
  // The texts are sorted and "Inbox/" is a prefix of the others, so it comes first and the
  // imported folder is at index 1.
  EXPECT_EQ(stored_tree(*state.store)[1], "Inbox/Trip/");
  std::lock_guard held(lock);
  ASSERT_EQ(events.size(), 3u);
  // done reaches 3 though only 2 files were added, so progress also counts an entry that is not
  // stored.
  EXPECT_EQ(events[2], (json{{"id", "f1"}, {"done", 3}, {"total", 3}}));
}

}  // namespace
}  // namespace doskel::app
