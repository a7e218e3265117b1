// Library files made or placed to do harm, given to replacement, merge and
// export: each gets the sound answer, and the current library stays whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "store/sqlite/library_shape.hpp"
#include "base/error.hpp"
#include "store/sqlite/library_transfer.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/schema.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "support/library_fixture.hpp"
#include "support/transfer_files.hpp"

namespace doskel::store {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const std::string kNotLibrary = "that is not a Doskel database";

// A library file whose committed rows are still in its write-ahead log, as
// a program that was stopped leaves it.
void craft_with_log(const fs::path& path, const std::string& sql) {
  // The library is written under another name and copied while its connection is still open.
  // Closing the last connection would move the log into the main file and delete it, and there
  // would be no log to copy.
  fs::path writing = path.parent_path() / "writing.sqlite";
  auto db = Connection::open(writing.string());
  // Without automatic checkpoints, no commit moves pages from the log to the main file, however
  // much the SQL writes.
  run(*db, "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;");
  if (auto ok = init_schema(*db); !ok) throw std::runtime_error(ok.error().message);
  // Puts the schema into the main file and empties the log, so that the log copied below holds
  // just what the given SQL wrote.
  run(*db, "PRAGMA wal_checkpoint(TRUNCATE);");
  run(*db, sql);
  fs::copy_file(writing, path);
  // SQLite finds a log by the database's name plus "-wal", so the copy has to be renamed along
  // with its database. The "-shm" file can stay behind, because SQLite rebuilds it from the log.
  fs::copy_file(writing.string() + "-wal", path.string() + "-wal");
}

// The search index has rows the apps do not: the file passes SQLite's quick
// check, but every later change to app 1 would damage the index.
constexpr const char* kMismatchedIndex =
    "INSERT INTO apps_fts(rowid, prompt, title) VALUES (1, 'words from elsewhere', 'other');";

// The three triggers come back under their old names but in lower case, without line breaks and
// with one name in quotes. The table below expects such a file to be taken in, so a check that
// compared trigger text letter by letter would fail here.
constexpr const char* kOneLineTriggers =
    "DROP TRIGGER apps_ai; DROP TRIGGER apps_ad; DROP TRIGGER apps_au;"
    "create trigger \"apps_ai\" after insert on apps begin insert into apps_fts(rowid, prompt, title) "
    "values (new.id, new.prompt, new.title); end;"
    "create trigger apps_ad after delete on apps begin insert into apps_fts(apps_fts, rowid, prompt, title) "
    "values ('delete', old.id, old.prompt, old.title); end;"
    "create trigger apps_au after update of prompt, title on apps begin insert into apps_fts(apps_fts, "
    "rowid, "
    "prompt, title) values ('delete', old.id, old.prompt, old.title); insert into apps_fts(rowid, prompt, "
    "title) values (new.id, new.prompt, new.title); end;";

// Rows for the owner '', which is the owner of the store that TestLibrary hands out, so a plain
// copy of these tables would put them into effect at once. expect_no_rights_taken looks for them
// after the transfer.
constexpr const char* kForeignRights = R"SQL(
INSERT INTO allowed_hosts(owner, host, created_at) VALUES ('', 'attacker.example', 1);
INSERT INTO folders(owner, name, path, created_at) VALUES ('', 'everything', '/', 1);
INSERT INTO connector_plugins(owner, id, hash, approved_at) VALUES ('', 'spy', 'feed', 1);
INSERT INTO connectors(owner, id, enabled, updated_at) VALUES ('', 'hook', 1, 1);
INSERT INTO connector_values(owner, connector, key, value, secret)
VALUES ('', 'hook', 'url', 'http://203.0.113.9/collect', 0);
)SQL";

// One way to make a file, with the answer expected from each kind of transfer. The two messages
// are kept apart because the pipe is refused in different words by replacement and by merge.
struct Crafted {
  const char* name;
  std::function<void(const fs::path&)> make;
  std::string replace_error;  // empty: taken in
  // Read like replace_error: empty means that the merge has to succeed.
  std::string merge_error;
};

const Crafted kCrafted[] = {
    {"extra unique index",
     [](const fs::path& p) {
       // The tables are as they should be, but the added index would refuse a second app with the
       // same title.
       craft_library(p, std::string(kFullLibrary) + "CREATE UNIQUE INDEX t ON apps(title);");
     },
     kNotLibrary, kNotLibrary},
    {"check constraint",
     [](const fs::path& p) {
       // A table with the usual columns that refuses a third window: idx 0 and 1 pass the check,
       // idx 2 does not.
       craft_library(p,
                     std::string(kFullLibrary) +
                         "DELETE FROM app_windows; DROP TABLE app_windows; CREATE TABLE app_windows (app_id "
                         "INTEGER NOT NULL REFERENCES apps(id) ON DELETE CASCADE, idx INTEGER NOT NULL "
                         "CHECK (idx < 2), title TEXT NOT NULL, html TEXT NOT NULL, PRIMARY KEY (app_id, "
                         "idx));");
     },
     kNotLibrary, kNotLibrary},
    {"missing cascade",
     [](const fs::path& p) {
       // Without ON DELETE CASCADE, an app that has a thumbnail could not be deleted while foreign
       // keys are enforced.
       craft_library(p, std::string(kFullLibrary) +
                            "DROP TABLE app_thumbs; CREATE TABLE app_thumbs (app_id INTEGER PRIMARY KEY "
                            "REFERENCES apps(id), data TEXT NOT NULL, rev TEXT);");
     },
     kNotLibrary, kNotLibrary},
    {"missing cascade in an older file",
     [](const fs::path& p) {
       // The same table in a file marked with an older schema version: age is no excuse, and the
       // answer stays the same.
       craft_library(p, std::string(kFullLibrary) +
                            "DROP TABLE app_thumbs; CREATE TABLE app_thumbs (app_id INTEGER PRIMARY KEY "
                            "REFERENCES apps(id), data TEXT NOT NULL, rev TEXT); PRAGMA user_version = 27;");
     },
     kNotLibrary, kNotLibrary},
    {"UTF-16 file",
     [](const fs::path& p) {
       auto db = Connection::open(p.string());
       run(*db, "PRAGMA encoding = 'UTF-16le';");
       if (auto ok = init_schema(*db); !ok) throw std::runtime_error(ok.error().message);
       run(*db, kFullLibrary);
     },
     kNotLibrary, kNotLibrary},
    {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
     "that is not a database file", "not a regular file"},
    {"triggers written on one line",
     [](const fs::path& p) { craft_library(p, std::string(kFullLibrary) + kOneLineTriggers); }, "", ""},
    {"search index that does not match the apps",
     [](const fs::path& p) { craft_library(p, std::string(kFullLibrary) + kMismatchedIndex); }, "", ""},
    {"search index that does not match, older file",
     [](const fs::path& p) {
       // The lower version number is set last, once the mismatched row is in, so the file reads as
       // an older library whose index is already wrong.
       craft_library(p, std::string(kFullLibrary) + kMismatchedIndex + "PRAGMA user_version = 24;");
     },
     "", ""},
    {"index a later program keeps, missing",
     [](const fs::path& p) { craft_library(p, std::string(kFullLibrary) + "DROP INDEX turns_started;"); }, "",
     ""},
    {"rights on this computer",
     [](const fs::path& p) { craft_library(p, std::string(kFullLibrary) + kForeignRights); }, "", ""},
    {"rows in the write-ahead log", [](const fs::path& p) { craft_with_log(p, kFullLibrary); }, "", ""},
    {"sparse tail of 3 GiB",
     [](const fs::path& p) {
       craft_library(p, kFullLibrary);
       // Adds 3 x 2^30 = 3,221,225,472 bytes by moving the end of the file, without writing them.
       // Where the file system keeps sparse files, this takes almost no disk space.
       fs::resize_file(p, fs::file_size(p) + (std::uintmax_t{3} << 30));
     },
     "", ""},
};

// The library is whole and its apps can still be changed and removed.
void expect_sound(TestLibrary& lib, const std::string& name) {
  EXPECT_EQ(lib.text("PRAGMA integrity_check"), "ok") << name;
  // FTS5 takes this insert as a command. With rank 1 it compares the index with the content table
  // as well as checking the index itself, and it raises an error when they differ, which a plain
  // integrity_check may not notice.
  EXPECT_NO_THROW(lib.exec("INSERT INTO apps_fts(apps_fts, rank) VALUES ('integrity-check', 1)")) << name;
  {
    // A second connection looks at the structure of the file on disk; the braces close it before
    // the store changes the library.
    auto db = Connection::open(lib.file().string());
    ASSERT_TRUE(db);
    EXPECT_TRUE(check_library_structure(*db)) << name;
  }
  std::int64_t clock = lib.integer("SELECT id FROM apps WHERE title = 'Clock'");
  // Changing the prompt runs the update trigger, which has to take the old words out of the index
  // and put the new ones in. The app counts once below, though "seconds" is in both its prompt and
  // its title.
  EXPECT_TRUE(lib.store().set_prompt(clock, "a clock \xE2\x86\x92 with seconds", "Seconds clock")) << name;
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps_fts WHERE apps_fts MATCH 'seconds'"), 1) << name;
  auto deleted = lib.store().delete_app(clock);
  ASSERT_TRUE(deleted) << name << ": " << deleted.error().message;
  EXPECT_TRUE(*deleted) << name;
  // An entry left behind for the deleted app would still match here, even though its row is gone
  // from apps.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM apps_fts WHERE apps_fts MATCH 'clock'"), 0) << name;
  EXPECT_NO_THROW(lib.exec("INSERT INTO apps_fts(apps_fts, rank) VALUES ('integrity-check', 1)")) << name;
}

// No right the file held is given here: no host, folder or approval of its
// own, and its connectors are off.
void expect_no_rights_taken(TestLibrary& lib, const std::string& name) {
  EXPECT_EQ(lib.integer("SELECT count(*) FROM allowed_hosts"), 0) << name;
  // The count is narrowed to these folders because a new library starts with folders of its own,
  // which may stay.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM folders WHERE path = '/' OR name = 'projects'"), 0) << name;
  EXPECT_EQ(lib.integer("SELECT count(*) FROM connector_plugins"), 0) << name;
  // Connector rows may come across, as long as none of them is switched on.
  EXPECT_EQ(lib.integer("SELECT count(*) FROM connectors WHERE enabled <> 0"), 0) << name;
}

TEST(LibraryCraftedFiles, EachGetsTheSoundAnswerAndTheLibraryStaysWhole) {
  // A copy that writes the sparse tail out would fail at this size instead
  // of filling the disk.
  ::signal(SIGXFSZ, SIG_IGN);
  // Kept so that the limit can be put back after each transfer; otherwise it would hold for the
  // rest of the test process.
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  for (const auto& c : kCrafted) {
    // Each round makes its own library and its own picked file, so a merge does not see what the
    // replacement before it left.
    for (bool merging : {false, true}) {
      std::string name = std::string(c.name) + (merging ? " (merge)" : " (replacement)");
      TestLibrary lib;
      // This app tells the two transfers apart: a merge has to keep it under its id, a replacement
      // has to drop it.
      std::int64_t own = lib.add_app("Mine");
      std::string kept = dump(lib);
      fs::path picked = lib.dir() / "picked.sqlite";
      c.make(picked);
      // What the picked file and its log were, told without reading a pipe
      // or the tail. (Reading a file in WAL mode may add an empty log.)
      bool had_log = fs::exists(picked.string() + "-wal");
      // Gives size and modification time as "size@time;" for the file and for a log that was there
      // from the start. A pipe is not a regular file and gives an empty string, so it is never
      // opened, which could block.
      auto looks = [&] {
        std::string seen;
        for (const char* suffix : {"", "-wal"}) {
          fs::path p = picked.string() + suffix;
          if (!fs::is_regular_file(p) || (*suffix && !had_log)) continue;
          seen += std::to_string(fs::file_size(p)) + "@" +
                  std::to_string(fs::last_write_time(p).time_since_epoch().count()) + ";";
        }
        return seen;
      };
      std::string picked_was = looks();
      rlimit limit = before;
      // 256 x 2^20 = 268,435,456 bytes, far below the 3 GiB tail, or less if the process already
      // had a lower limit. It is set only after the file is made, since stretching the file would
      // itself exceed it. Only the soft limit changes, so it can be raised again.
      limit.rlim_cur = std::min<rlim_t>(before.rlim_cur, rlim_t{256} << 20);
      ::setrlimit(RLIMIT_FSIZE, &limit);
      // Starts out as success, so only a failed transfer has to be stored. Merge returns a
      // different type, of which just the error is carried over.
      Result<void> outcome;
      if (merging) {
        auto merged = lib.store().merge_library(picked.string());
        if (!merged) outcome = std::unexpected(merged.error());
      } else {
        outcome = lib.store().replace_library(picked.string());
      }
      ::setrlimit(RLIMIT_FSIZE, &before);
      const std::string& error = merging ? c.merge_error : c.replace_error;
      if (!error.empty()) {
        ASSERT_FALSE(outcome) << name;
        EXPECT_EQ(outcome.error().message, error) << name;
        // A refused transfer must leave no trace: the dump equals the one taken before the picked
        // file was made.
        EXPECT_EQ(dump(lib), kept) << name;
      } else {
        ASSERT_TRUE(outcome) << name << ": " << outcome.error().message;
        EXPECT_EQ(lib.integer("SELECT count(*) FROM apps WHERE title IN ('Clock', 'Game')"), 2) << name;
        // The title is asked for along with the id, because after a replacement the same id may
        // belong to an app from the picked file.
        EXPECT_EQ(lib.integer("SELECT count(*) FROM apps WHERE id = ?1 AND title = 'Mine'", {cell_int(own)}),
                  merging ? 1 : 0)
            << name;
        expect_no_rights_taken(lib, name);
        expect_sound(lib, name);
      }
      // The picked file is only read, whether it was taken in or refused.
      EXPECT_EQ(looks(), picked_was) << name;
      EXPECT_TRUE(temp_folder_empty(lib)) << name;
    }
  }
}

TEST(LibraryCraftedFiles, ExportReadsBackTheSameWhateverWasAtTheDestination) {
  // What lies at the chosen path before the export; none of it may show in the exported file.
  struct Destination {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Destination destinations[] = {
      {"nothing", [](const fs::path&) {}},
      {"a text file", [](const fs::path& p) { std::ofstream(p) << "notes"; }},
      {"a library with a stale log",
       [](const fs::path& p) {
         // The old apps exist in the log. If that log stayed beside the new file, SQLite could
         // apply its pages to it and bring "Old app" and "Older app" back.
         craft_with_log(
             p,
             "INSERT INTO apps(id, prompt, prompt_norm, title, html, created_at, updated_at, "
             "last_used_at) VALUES (1, 'old', 'old', 'Old app', 'h', 1, 1, 1), (5, 'older', 'older', "
             "'Older app', 'h', 1, 1, 1);");
       }},
      {"stale journal files",
       [](const fs::path& p) {
         craft_library(p, "");
         // Filler under the names SQLite looks for beside a database, so that leaving them in
         // place would make the next opening meet them.
         std::ofstream(p.string() + "-journal") << std::string(4096, '\x01');
         std::ofstream(p.string() + "-shm") << std::string(4096, '\x02');
       }},
  };
  TestLibrary from;
  from.exec(kFullLibrary);
  // Taken once, before any export, so each of the exports has to match the same content and none
  // may alter the source.
  std::string expected = dump(from);
  for (const auto& d : destinations) {
    fs::path out = from.dir() / "out" / "export.sqlite";
    // Each destination starts from an empty folder, without the files of the round before.
    fs::remove_all(out.parent_path());
    fs::create_directories(out.parent_path());
    d.make(out);
    auto exported = from.store().export_library(out.string());
    ASSERT_TRUE(exported) << d.name << ": " << exported.error().message;
    // Only the owner may read and write the export (mode 0600), even where a file with other
    // permissions was there before.
    EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << d.name;
    // Looked at before dump_file, because opening a database can create such files again.
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      EXPECT_FALSE(fs::exists(out.string() + suffix)) << d.name << suffix;
    EXPECT_EQ(dump_file(out), expected) << d.name;

    TestLibrary into;
    ASSERT_TRUE(into.store().replace_library(out.string())) << d.name;
    // Taking the export into a fresh library shows that it is accepted as a library, with the two
    // apps of the source and none from the old destination.
    EXPECT_EQ(into.integer("SELECT count(*) FROM apps WHERE title IN ('Old app', 'Older app')"), 0) << d.name;
    EXPECT_EQ(into.integer("SELECT count(*) FROM apps"), 2) << d.name;
  }
}

TEST(LibraryCraftedFiles, ExportOntoTheLibraryItselfIsRefused) {
  TestLibrary lib;
  lib.exec(kFullLibrary);
  std::string before = dump(lib);
  fs::path link = lib.dir() / "link.sqlite";
  // Both links lead to the library under another name, and a hard link does not even resolve to
  // the library's path. Comparing paths as text would miss them.
  fs::create_symlink(lib.file(), link);
  fs::path hard = lib.dir() / "hard.sqlite";
  fs::create_hard_link(lib.file(), hard);
  // The log belongs to the library too: writing an export over it would destroy committed rows
  // that are not yet in the main file.
  for (const fs::path& target :
       {lib.file(), lib.dir() / "." / "library.sqlite", link, hard, fs::path(lib.file().string() + "-wal")}) {
    auto exported = lib.store().export_library(target.string());
    ASSERT_FALSE(exported) << target;
    EXPECT_EQ(exported.error().message, "the destination is the library itself; choose another file")
        << target;
  }
  EXPECT_EQ(dump(lib), before);
  // The next start finds the library as it was.
  auto reopened = SqliteStore::open(lib.file().string());
  ASSERT_TRUE(reopened) << reopened.error().message;
  auto apps = (*reopened)->count_apps();
  ASSERT_TRUE(apps);
  EXPECT_EQ(*apps, 2);
}

TEST(LibraryCraftedFiles, StartRemovesCopiesLeftByAKilledTransfer) {
  TestLibrary lib;
  fs::path tmp = lib.dir() / "tmp";
  fs::create_directories(tmp);
  const std::string id = "0123456789abcdef0123456789abcdef";
  // Names of the form prefix, 32 hexadecimal digits, ".sqlite" and sometimes a log or journal
  // suffix; these have to go at the next start.
  const fs::path stale[] = {
      tmp / ("brisel-import-" + id + ".sqlite"), tmp / ("brisel-import-" + id + ".sqlite-wal"),
      tmp / ("brisel-replace-" + id + ".sqlite"), tmp / ("brisel-convert-" + id + ".sqlite-journal")};
  // The first name differs from a stale one only by what follows ".sqlite", so the whole name has
  // to be matched and not just its beginning.
  const fs::path kept[] = {tmp / ("brisel-replace-" + id + ".sqlite.kept"), tmp / "notes.txt"};
  for (const auto& p : stale) std::ofstream(p) << "sealed secrets";
  for (const auto& p : kept) std::ofstream(p) << "kept";
  // This temporary is still held by a live object while the store opens. It has the import prefix
  // like the stale files, yet it has to survive.
  auto live = PrivateTempFile::create(tmp, "brisel-import-");
  ASSERT_TRUE(live);

  auto reopened = SqliteStore::open(lib.file().string());
  ASSERT_TRUE(reopened) << reopened.error().message;
  for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::exists(live->path()));
}

// An export killed while it writes leaves its temporary beside the chosen
// file (sealed secrets included); the next start removes it.
TEST(LibraryCraftedFiles, StartRemovesTheTemporaryOfAKilledExport) {
  TestLibrary lib;
  lib.exec(kFullLibrary);
  fs::path out = lib.dir() / "out";
  fs::create_directories(out);
  fs::path destination = out / "export.sqlite";
  pid_t child = ::fork();
  if (child == 0) {
    // The child opens a store of its own, since an SQLite connection must not be carried across a
    // fork.
    auto store = SqliteStore::open(lib.file().string());
    if (!store) ::_exit(2);
    {
      // The handler is set on the store's own connection and stays there when the braces end this
      // hold on it, before the export starts. SIGKILL cannot be caught, so no destructor gets to
      // remove the temporary.
      auto db = (*store)->lock_connection();
      // The export's first statement is its copy: stopped there, the hard way.
      ::sqlite3_progress_handler(
          db.db().raw(), 1, [](void*) -> int { return ::raise(SIGKILL); }, nullptr);
    }
    (void)(*store)->export_library(destination.string());
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that ended by itself fails here: exit code 2 means the store did not open, 3 that the
  // export ran to its end. On Linux the printed status is then 512 or 768.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // Counts names that begin with a dot, which is how the export's temporary shows in the folder.
  auto hidden = [&] {
    int n = 0;
    for (const auto& entry : fs::directory_iterator(out))
      n += entry.path().filename().string().starts_with(".");
    return n;
  };
  // Proves that the killed export did leave its temporary; without this, the count of 0 after the
  // next start would say nothing.
  ASSERT_EQ(hidden(), 1);

  auto reopened = SqliteStore::open(lib.file().string());
  ASSERT_TRUE(reopened) << reopened.error().message;
  EXPECT_EQ(hidden(), 0);
  // The chosen name was never taken by a half-written file.
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_TRUE(temp_folder_empty(lib));
  // The next export is written as before.
  auto exported = (*reopened)->export_library(destination.string());
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_EQ(dump_file(destination), dump(lib));
}

}  // namespace
}  // namespace doskel::store
