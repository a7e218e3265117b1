/*
 * Checks the commands for shared folders together with the rules for folder names and typed paths
 * that they rest on. Each test gets a temporary home folder and a real SQLite library inside it,
 * emptied of its initial folders. A typed name is reduced to a short form that serves as the key
 * for adding, replacing and removing, and a typed path is expanded from the home folder and must
 * lead to a folder. The last test covers the recorded home folder that this expansion relies on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/commands/folders/folder_commands.hpp"
#include "app/platform/folders/home_paths.hpp"
#include "app/agent/tools/sqlite_connector_paths.hpp"
#include "core/folders/shared_folder_name.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class FolderCommands : public testing::CommandFixture {
 protected:
  FolderCommands() {
    // Both variables are set before the commands are registered and used, so that paths resolve
    // inside the temporary folder and not in the real home of whoever runs the tests.
    env.set("HOME", home.path().string());
    env.set("BRISEL_HOME", (home / "data").string());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    // A fresh library starts with two folders of its own; these tests list
    // only what they share.
    for (const auto& folder : state.store->folders()) EXPECT_TRUE(state.store->remove_folder(folder.name));
    register_folder_commands(dispatcher);
    fs::create_directories(home / "Photos");
    fs::create_directories(home / "x");
  }
  testing::Answer add(const std::string& name, const std::string& path) {
    return call("add_folder", with_token({{"name", name}, {"path", path}}));
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
};

TEST(SharedFolderName, KeepsLettersAndDigitsOfAnyScriptAndJoinsTheRestWithOneDash) {
  // Letters are lowered in any script, and each run of other characters becomes one dash, dropped
  // at either end: "--a..b--" gives "a-b". The underscore is kept. Input without letters or digits
  // gives an empty name, which `add_folder` refuses.
  const std::pair<const char*, const char*> cases[] = {
      {" My Photos! ", "my-photos"},
      {"Ünïcode  FOTOS", "ünïcode-fotos"},
      {"日本 / 写真", "日本-写真"},
      {"--a..b--", "a-b"},
      {"tax_2024", "tax_2024"},
      {"ΣΟΦΙΑ", "σοφια"},
      {"!?. -", ""},
      {"   ", ""},
  };
  for (const auto& [typed, name] : cases) EXPECT_EQ(core::shared_folder_name(typed), name) << typed;
}

TEST_F(FolderCommands, ANameIsStoredInItsShortFormAndAnotherCaseReplacesThePath) {
  const auto first = add(" My Photos! ", (home / "Photos").string());
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value,
            json::parse(R"([{"name":"my-photos","path":")" + (home / "Photos").string() + R"("}])"));

  // "MY PHOTOS" shortens to "my-photos" as well, so it hits the existing entry: the list stays at
  // one and the path changes.
  const auto second = add("MY PHOTOS", (home / "x").string());
  ASSERT_TRUE(second.ok) << second.value;
  ASSERT_EQ(second.value.size(), 1u);
  EXPECT_EQ(second.value[0]["path"], (home / "x").string());

  // Removal shortens the name in the same way, so the user need not type the stored form.
  const auto removed = call("remove_folder", with_token({{"name", "My-Photos"}}));
  ASSERT_TRUE(removed.ok) << removed.value;
  EXPECT_EQ(removed.value, json::array());
  EXPECT_EQ(call("get_folders", with_token()).value, json::array());
}

TEST_F(FolderCommands, PathsAreExpandedFromTheHomeFolderAndMustNameAFolder) {
  std::ofstream(home / "notes.txt") << "hi";
  fs::create_directory_symlink(home / "x", home / "link");
  struct Case {
    const char* typed;
    bool ok;
    fs::path stored;
  };
  // A bare "x" is taken from the home folder, not from the working directory. Spaces around a path
  // are dropped, and a link to a folder is stored under its own path, not that of its target.
  const Case cases[] = {
      {"~/x", true, home / "x"},
      {"x", true, home / "x"},
      {"  link  ", true, home / "link"},
      {"~", true, home.path()},
      {"~/notes.txt", false, home / "notes.txt"},
      {"missing", false, home / "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // The same name is used throughout, so each accepted path replaces the one before and the
    // entry to check is always at index 0.
    const auto answer = add("shared", c.typed);
    ASSERT_EQ(answer.ok, c.ok) << answer.value;
    if (c.ok)
      EXPECT_EQ(answer.value[0]["path"], c.stored.string());
    else
      EXPECT_EQ(answer.value, c.stored.string() + " is not a folder.");
  }
}

TEST_F(FolderCommands, RefusalsLeaveTheListAlone) {
  ASSERT_TRUE(add("keep", "x").ok);
  // Dashes and spaces leave nothing after shortening, so there would be no key to store the folder
  // under.
  const auto unnamed = add(" -- ", "x");
  EXPECT_FALSE(unnamed.ok);
  EXPECT_EQ(unnamed.value, "Give the folder a name using letters or digits.");
  EXPECT_FALSE(call("add_folder", json{{"token", "wrong"}, {"name", "a"}, {"path", "x"}}).ok);
  const auto gone = call("remove_folder", with_token({{"name", "not-there"}}));
  // Removing an unknown name is not an error; it answers the list as it stands, here with "keep"
  // still in it.
  ASSERT_TRUE(gone.ok);
  EXPECT_EQ(gone.value.size(), 1u);
}

// The slot is process-wide; ctest runs each test in a process of its own.
TEST_F(FolderCommands, TypedPathsFollowTheRecordedHomeFolder) {
  EXPECT_EQ(folders::home_dir().home, home.path());
  EXPECT_TRUE(folders::home_dir().databases.empty());
  // Called for its effect: the databases folder is blank in the record until this call fills it
  // in.
  folders::databases_dir();
  // Changed after the home folder was recorded, to show that later lookups use the record and do
  // not read the variable again.
  env.set("HOME", "/elsewhere");
  const folders::HomePaths recorded = folders::home_dir();
  EXPECT_EQ(recorded.home, home.path());
  EXPECT_EQ(recorded.databases, home / "data" / "databases");
  EXPECT_EQ(tools::resolve_user_path("~"), home.path());
  EXPECT_EQ(tools::resolve_user_path(""), home.path());
  EXPECT_EQ(tools::resolve_user_path(" shop.sqlite "), home / "shop.sqlite");
  // A backslash after the tilde is accepted as a separator, but those further on are kept as they
  // are.
  EXPECT_EQ(tools::resolve_user_path("~\\db\\a.db"), home / "db\\a.db");
  EXPECT_EQ(tools::resolve_user_path("/srv/a.db"), fs::path("/srv/a.db"));
}

}  // namespace
}  // namespace doskel::app
