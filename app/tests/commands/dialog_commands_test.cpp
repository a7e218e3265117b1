/*
 * Checks how the file and folder dialogs are asked for and how their answers come back, with a
 * hook standing in for the real dialog. A test queues URIs in `answer` or sets `fails`, runs a
 * command or calls a pick function directly, then inspects the request kept in `asked`. A local
 * file URI turns into a plain path, no usable choice into null, and an exception into a refusal.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/commands/dialog_commands.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

// The dialogs answer what the test queued and keep what they were asked.
class DialogCommands : public testing::CommandFixture {
 protected:
  // The hook reads `answer` and `fails` when a dialog is shown, not when it is registered, so
  // tests can set them after the fixture is built.
  DialogCommands() {
    env.set("HOME", "/home/tester");
    FileDialogHooks dialogs;
    dialogs.show = [this](const DialogRequest& request) -> std::vector<std::string> {
      asked.push_back(request);
      // Thrown after the request was recorded, so a failed dialog still counts as asked.
      if (fails) throw std::runtime_error("the dialog task was cancelled");
      return answer;
    };
    register_dialog_commands(dispatcher, dialogs);
    // Kept for the save and open functions, which take the hooks directly instead of going through
    // the dispatcher.
    hooks = dialogs;
  }
  testing::Answer run(const std::string& name) { return call(name, with_token()); }

  testing::ScopedEnv env;
  FileDialogHooks hooks;
  std::vector<DialogRequest> asked;
  std::vector<std::string> answer;
  bool fails = false;
};

TEST_F(DialogCommands, TheDatabaseDialogOffersSqliteFilesThenEverythingFromHome) {
  // The dialog answers with an encoded URI; "%20" has to become a space before the path is of use
  // to the caller.
  answer = {"file:///data/shop%20db.sqlite"};
  const auto picked = run("pick_database_file");
  ASSERT_TRUE(picked.ok) << picked.value;
  EXPECT_EQ(picked.value, "/data/shop db.sqlite");
  ASSERT_EQ(asked.size(), 1u);
  const DialogRequest& request = asked[0];
  EXPECT_EQ(request.mode, DialogMode::OpenFile);
  EXPECT_EQ(request.title, "Add a SQLite database");
  ASSERT_EQ(request.filters.size(), 2u);
  EXPECT_EQ(request.filters[0].name, "SQLite database");
  // Extensions are given without a dot or a wildcard; the lone "*" of the second filter stands for
  // every file.
  EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"db", "sqlite", "sqlite3", "db3"}));
  EXPECT_EQ(request.filters[1].name, "All files");
  EXPECT_EQ(request.filters[1].extensions, (std::vector<std::string>{"*"}));
  EXPECT_EQ(request.start_folder, std::filesystem::path("/home/tester"));
}

TEST_F(DialogCommands, EachOutcomeOfTheFolderDialog) {
  struct Case {
    const char* name;
    std::vector<std::string> answer;
    bool fails;
    bool ok;
    json value;
  };
  // Cancelling and choosing something that is not a local file both succeed with null, so a caller
  // sees an error just when the dialog itself failed. The byte from "%FF" is not valid UTF-8 and
  // becomes U+FFFD, the bytes EF BF BD, because the answer must be valid JSON text. The literal is
  // split there so that the following "b" is not read as another hex digit.
  const Case cases[] = {
      {"a folder", {"file:///home/tester/Shared"}, false, true, "/home/tester/Shared"},
      {"cancelled", {}, false, true, nullptr},
      {"not a local file", {"https://example.org/x"}, false, true, nullptr},
      {"bytes that are not UTF-8",
       {"file:///tmp/a%FFb"},
       false,
       true,
       "/tmp/a\xEF\xBF\xBD"
       "b"},
      {"the dialog task failed", {}, true, false, "the dialog task was cancelled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer = c.answer;
    fails = c.fails;
    // Emptied for each case, so the size check and `asked[0]` refer to this run alone.
    asked.clear();
    const auto picked = run("pick_folder");
    EXPECT_EQ(picked.ok, c.ok);
    EXPECT_EQ(picked.value, c.value);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].mode, DialogMode::Folder);
    EXPECT_EQ(asked[0].title, "Share a folder");
    EXPECT_TRUE(asked[0].filters.empty());
  }
}

TEST_F(DialogCommands, AWrongTokenShowsNoDialog) {
  const auto refused = call("pick_folder", json{{"token", "wrong"}});
  EXPECT_FALSE(refused.ok);
  // The token is checked before the hook is called: a rejected caller must not be able to open a
  // window on the user's screen.
  EXPECT_TRUE(asked.empty());
}

TEST_F(DialogCommands, SaveAndOpenStartInDocumentsWithTheirOneFilter) {
  answer = {"file:///home/tester/Documents/Timer.html"};
  const auto saved = pick_save_path(hooks, "Save app", FileFilter{"Doskel app", {"html"}}, "Timer.html");
  // There are two layers to test: the outer one says whether the dialog worked, the inner one
  // whether a path was chosen.
  ASSERT_TRUE(saved && *saved);
  EXPECT_EQ(**saved, "/home/tester/Documents/Timer.html");
  const auto opened = pick_open_path(hooks, "Open app", FileFilter{"Doskel app", {"html", "htm"}});
  ASSERT_TRUE(opened && *opened);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].mode, DialogMode::SaveFile);
  EXPECT_EQ(asked[0].suggested_name, "Timer.html");
  EXPECT_EQ(asked[1].mode, DialogMode::OpenFile);
  // Both requests start in Documents below HOME, unlike the database dialog, which starts in HOME
  // itself.
  for (const auto& request : asked) {
    EXPECT_EQ(request.start_folder, std::filesystem::path("/home/tester/Documents"));
    EXPECT_EQ(request.filters.size(), 1u);
  }
}

}  // namespace
}  // namespace doskel::app
