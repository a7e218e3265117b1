/*
 * Exercises the import of apps from a zip archive into a SQLite library: which entries count, the
 * size limits, the dialog command, a process killed midway, and progress with a stop. Most tests
 * write a generated archive to a temporary folder, call import_apps_from_zip directly and compare
 * its counts, or its error, as text. The command test goes through the dispatcher, with a hook
 * standing in for the file dialog. A library keeps its apps between imports, and several tests
 * rely on that to tell added pages from present ones.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/tests/support/zip_maker.hpp"
#include "app/library/app_files/app_archive_import.hpp"
#include "core/appfile/app_file.hpp"
#include "store/sqlite/rows.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::ZipItem;

// Wraps a page together with its own title and prompt. A bare page in an archive has neither and
// gets its file name, without the extension, for both.
std::string app_file(const std::string& title, const std::string& prompt, const std::string& html) {
  return core::appfile::write_app_file({title, prompt, "2026-01-02"}, html);
}

class AppArchiveImport : public testing::CommandFixture {
 protected:
  AppArchiveImport() {
    env.set("BRISEL_HOME", dir.path().string());
    env.set("HOME", dir.path().string());
    auto opened = store::SqliteStore::open((dir / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    // The hook reads `answer` at the time of the call, so a test can change it between commands.
    // Left empty, it stands for a cancelled dialog. Each request is kept in `asked`, which also
    // shows when no dialog was opened.
    register_app_archive_import(dispatcher, FileDialogHooks{[this](const DialogRequest& request) {
                                  asked.push_back(request);
                                  return answer;
                                }});
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    // Opening the stream truncates the file, so a test can reuse one name for archive after
    // archive.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  // The counts as JSON text, or the error text.
  std::string import(const std::vector<ZipItem>& items, const AppArchiveLimits& limits = {}) {
    const auto counts = import_apps_from_zip(state, write("apps.zip", make_zip(items)), limits);
    return counts ? counts->dump() : counts.error().message;
  }
  std::vector<std::string> titles() {
    std::vector<std::string> list;
    const auto apps = state.store->list_apps();
    EXPECT_TRUE(apps);
    for (const auto& app : *apps) list.push_back(app.title + " | " + app.prompt);
    std::ranges::sort(list);
    return list;
  }

  doskel::testing::TempDir dir;
  testing::ScopedEnv env;
  std::vector<DialogRequest> asked;
  std::vector<std::string> answer;
};

TEST_F(AppArchiveImport, EntriesAreTakenPassedOverOrSkippedByTheirNamesAndPages) {
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    const char* answer;
  };
  const Case cases[] = {
      {"a name that climbs out is skipped",
       {{"../app.html", "<p>out</p>"}},
       R"({"added":0,"present":0,"skipped":1})"},
      {"so is one through a backslash",
       {{"..\\app.html", "<p>out</p>"}, {"ok.html", "<p>ok</p>"}},
       R"({"added":1,"present":0,"skipped":1})"},
      {"a '..' that stays inside is passed over",
       {{"a/../b.html", "<p>b</p>"}},
       "That zip file has no apps in it."},
      {"folders, resource forks, dot names, other kinds and links are no apps",
       {{"Site/"},
        {"__MACOSX/._x.html", "<p>x</p>"},
        {".hidden.html", "<p>x</p>"},
        {"d/.x/y.html", "<p>x</p>"},
        {"notes.txt", "<p>x</p>"},
        {"link.html", "/etc/passwd", true}},
       "That zip file has no apps in it."},
      {"an upper-case extension in a folder is taken, titled by its name",
       {{"Site/INDEX.HTM", "<p>index</p>"}},
       R"({"added":1,"present":0,"skipped":0})"},
      {"a blank page is skipped, a page met twice is present the second time",
       {{"blank.html", app_file("Blank", "b", " \n\t ")},
        {"one.html", app_file("  Todo  ", "  make a list  ", "<p>todo</p>")},
        {"two.html", "<p>todo</p>"}},
       R"({"added":1,"present":1,"skipped":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(import(c.items), c.answer);
  }
  EXPECT_EQ(titles(), (std::vector<std::string>{"INDEX | INDEX", "Todo | make a list", "ok | ok"}));
  // A page without a prompt of its own leaves its title among the recent prompts.
  auto recent = state.store->recent_prompts(10);
  ASSERT_TRUE(recent);
  std::ranges::sort(*recent);
  EXPECT_EQ(*recent, (std::vector<std::string>{"INDEX", "make a list", "ok"}));

  EXPECT_EQ(import({{"ok.html", "<p>ok</p>"}, {"INDEX.htm", "<p>index</p>"}}),
            R"({"added":0,"present":2,"skipped":0})");
}

TEST_F(AppArchiveImport, SizesAreCheckedOnTheFileAndOnWhatEachEntryReallyHolds) {
  const std::string head = "<p>";
  // The size includes the opening "<p>", so the page is exactly `size` bytes long. Different fill
  // letters keep the three pages distinct.
  const auto page = [&](std::size_t size, char fill) { return head + std::string(size - head.size(), fill); };
  // One entry may hold 20 MiB, which is 20 * 1024 * 1024 = 20,971,520 bytes. The first page is
  // exactly that long and is added; the other two are one byte over.
  std::string archive = make_zip({{"full.html", page(20'971'520, 'a')},
                                  {"over.html", page(20'971'521, 'b')},
                                  {"liar.html", page(20'971'521, 'c')}});
  // A declared size of 100 would pass a check of the archive's own figures, so this entry is
  // skipped only if its real content counts.
  testing::declare_size(archive, "liar.html", 100);
  const fs::path path = write("big.zip", archive);
  EXPECT_EQ(import_apps_from_zip(state, path)->dump(), R"({"added":1,"present":0,"skipped":2})");

  // The archive limit is inclusive as well: a limit equal to the file's size lets it through, one
  // byte less refuses it. The accepted run finds full.html already present.
  const std::uint64_t size = fs::file_size(path);
  EXPECT_EQ(import_apps_from_zip(state, path, {.archive_bytes = size})->dump(),
            R"({"added":0,"present":1,"skipped":2})");
  EXPECT_EQ(import_apps_from_zip(state, path, {.archive_bytes = size - 1}).error(),
            "That file is too large (" + std::to_string(size) + " bytes).");

  // Opening a pipe for reading normally waits for a writer, and there is none here. An import that
  // did so would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe.zip").c_str(), 0600), 0);
  EXPECT_EQ(import_apps_from_zip(state, dir / "pipe.zip").error(), "That is not a file.");
  EXPECT_EQ(import_apps_from_zip(state, dir / "none.zip").error(),
            "Could not open the file: No such file or directory (os error 2)");
  EXPECT_EQ(import_apps_from_zip(state, write("x.zip", "PK not a zip")).error(),
            "This is not a zip file, or it is damaged.");
}

TEST_F(AppArchiveImport, TheCommandRefusesAGuestBeforeItsDialogAndAnswersNullWhenCancelled) {
  // The refusal has to come before the dialog, which the empty `asked` proves.
  testing::sign_in(state, AccountRole::Guest);
  const auto guest = call("import_apps_zip", with_token());
  EXPECT_FALSE(guest.ok);
  EXPECT_EQ(guest.value, "Your account cannot change apps.");
  EXPECT_TRUE(asked.empty());
  // Takes the guest sign-in back, so that the remaining calls run with no account set.
  state.api.reset();
  state.account.set(std::nullopt);

  // `answer` is still empty here. Cancelling is a success with a null value, not an error.
  const auto cancelled = call("import_apps_zip", with_token());
  ASSERT_TRUE(cancelled.ok) << cancelled.value;
  EXPECT_TRUE(cancelled.value.is_null());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Import apps");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "Zip file");
  EXPECT_EQ(asked[0].filters[0].extensions, std::vector<std::string>{"zip"});

  answer = {"file://" + write("one.zip", make_zip({{"a.html", "<p>a</p>"}})).string()};
  const auto imported = call("import_apps_zip", with_token());
  ASSERT_TRUE(imported.ok) << imported.value;
  EXPECT_EQ(imported.value.dump(), R"({"added":1,"present":0,"skipped":0})");
}

// Globals, because the SQLite callback below is a plain function and is registered with a null
// context. The count is raised before it is compared, so it is never 0 at that point and a kill
// position of 0 lets the import run to its end. After a fork the child changes its own copies
// only.
int gImportSteps = 0;
int gImportKillAt = 0;

int kill_import_after_steps(void*) {
  // SIGKILL cannot be caught, so no destructor, rollback or flush gets to run. Returning 0 tells
  // SQLite to carry on; any other value would interrupt the statement.
  if (++gImportSteps == gImportKillAt) ::raise(SIGKILL);
  return 0;
}

// An import stopped the hard way at any point leaves every app it added
// with its request; importing the archive again adds what was missing.
TEST_F(AppArchiveImport, AKilledImportLeavesEveryAppWithItsRequest) {
  std::vector<ZipItem> items;
  for (int i = 0; i < 12; ++i)
    items.push_back({"app" + std::to_string(i) + ".html",
                     app_file("App " + std::to_string(i), "request " + std::to_string(i),
                              "<p>" + std::to_string(i) + "</p>")});
  const fs::path archive = write("apps.zip", make_zip(items));
  const fs::path library = dir / "killed.sqlite";
  auto fresh = [&] {
    // The side files must go along with the database, or SQLite could take an old journal or log
    // for part of the new file. Removing a file that does not exist is no error.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(library.string() + suffix);
  };
  // Runs the import in a child process, stopped after `kill_at` of SQLite's
  // steps (0: never).
  auto run_child = [&](int kill_at) {
    pid_t child = ::fork();
    if (child == 0) {
      auto opened = store::SqliteStore::open(library.string());
      // _exit leaves without running the exit handlers copied from the test process. Code 2 means
      // the library did not open and 3 that the import failed; either way the child was not ended
      // by a signal, and the check in the loop below reports it.
      if (!opened) ::_exit(2);
      state.store = *opened;
      gImportSteps = 0;
      gImportKillAt = kill_at;
      {
        // The handler is set after opening, so steps spent on opening the library are not counted.
        // The block ends the hold on the connection before the import needs it.
        auto db = (*opened)->lock_connection();
        ::sqlite3_progress_handler(db.db().raw(), 1, kill_import_after_steps, nullptr);
      }
      ::_exit(import_apps_from_zip(state, archive) ? 0 : 3);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return status;
  };
  // Every step of a whole import, counted in this process.
  fresh();
  {
    auto opened = store::SqliteStore::open(library.string());
    ASSERT_TRUE(opened);
    // A separate state, so that the fixture's own library stays out of the count. The kill
    // position is still 0 in this process.
    AppState counting;
    counting.store = *opened;
    {
      auto db = (*opened)->lock_connection();
      ::sqlite3_progress_handler(db.db().raw(), 1, kill_import_after_steps, nullptr);
    }
    ASSERT_TRUE(import_apps_from_zip(counting, archive));
  }
  const int total = gImportSteps;
  ASSERT_GT(total, 0);
  // Spreads about 60 kills over the import. With 6000 steps the stride is 100, giving 1, 101, ...
  // 5901; below 60 steps the division yields 0, and the max keeps the loop moving by 1.
  for (int at = 1; at < total; at += std::max(1, total / 60)) {
    fresh();
    const int status = run_child(at);
    // A child that ended by itself would say nothing about an interrupted import.
    ASSERT_TRUE(WIFSIGNALED(status)) << at << ": " << status;
    // Reopening lets SQLite recover from the kill, so the count below sees only committed work.
    auto opened = store::SqliteStore::open(library.string());
    ASSERT_TRUE(opened) << at;
    auto orphans = [&] {
      auto db = (*opened)->lock_connection();
      return *store::query_int(db.db(),
                               "SELECT count(*) FROM apps WHERE NOT EXISTS (SELECT 1 FROM prompts WHERE "
                               "prompts.app_id = apps.id)");
    };
    EXPECT_EQ(orphans(), 0) << "killed at step " << at << " of " << total;
    AppState again;
    again.store = *opened;
    // However many apps the killed run had committed, the second import must end at 12: missing
    // ones are added and present ones are not doubled.
    ASSERT_TRUE(import_apps_from_zip(again, archive)) << at;
    EXPECT_EQ(orphans(), 0) << at;
    EXPECT_EQ(*(*opened)->count_apps(), 12) << at;
  }
}

// A long import is shown entry by entry and stops when asked, saying how
// far it got; what it added stays, each app with its request.
TEST_F(AppArchiveImport, ProgressIsReportedAndAStopSaysHowFarItGot) {
  std::vector<ZipItem> items;
  for (int i = 0; i < 5; ++i)
    items.push_back({"p" + std::to_string(i) + ".html", "<p>" + std::to_string(i) + "</p>"});
  std::vector<std::string> heard;
  AppArchiveProgress progress;
  progress.report = [&](std::uint64_t done, std::uint64_t total) {
    heard.push_back(std::to_string(done) + "/" + std::to_string(total));
  };
  // The reports start with "0/5", so the third one, "2/5", is heard after two entries are done.
  // The stop takes effect there, with two apps added.
  progress.stop_asked = [&] { return heard.size() == 3; };
  const auto counts = import_apps_from_zip(state, write("five.zip", make_zip(items)), {}, progress);
  ASSERT_TRUE(counts) << counts.error().message;
  // A stopped import adds done, total and stopped to its counts; a complete one, as further down,
  // has just the three usual ones.
  EXPECT_EQ(counts->dump(), R"({"added":2,"present":0,"skipped":0,"done":2,"total":5,"stopped":true})");
  EXPECT_EQ(heard, (std::vector<std::string>{"0/5", "1/5", "2/5"}));
  EXPECT_EQ(titles().size(), 2u);

  heard.clear();
  // With no stop function the import runs through. The two pages kept from the stopped run count
  // as present and the other three are added.
  progress.stop_asked = nullptr;
  EXPECT_EQ(import_apps_from_zip(state, dir / "five.zip", {}, progress)->dump(),
            R"({"added":3,"present":2,"skipped":0})");
  EXPECT_EQ(heard.back(), "5/5");
}

}  // namespace
}  // namespace doskel::app
