// A dispatcher over a real library file in a data directory of the test's
// own, with the stored-file commands registered, and a quick way to store
// files.
#pragma once

#include <string>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/commands/vfiles/vfile_commands.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app::testing {

class VfileFixture : public CommandFixture {
 protected:
  explicit VfileFixture(FileDialogHooks dialogs = {}) {
    env.set("BRISEL_HOME", home.path().string());
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    register_vfile_commands(dispatcher, std::move(dialogs));
  }

  std::int64_t add_file(const std::string& name, const std::string& bytes = "text",
                        std::optional<std::int64_t> folder = std::nullopt,
                        const std::string& mime = "text/plain") {
    store::NewVFile file;
    file.name = name;
    file.folder_id = folder;
    file.mime = mime;
    const auto added = state.store->vfile_add(file, store::Bytes(bytes.begin(), bytes.end()));
    EXPECT_TRUE(added) << name;
    return added ? added->file.id : 0;
  }
  std::int64_t add_folder(const std::string& name, std::optional<std::int64_t> parent = std::nullopt) {
    const auto made = state.store->vfolder_create(parent, name);
    EXPECT_TRUE(made) << name;
    return made ? made->first.id : 0;
  }

  doskel::testing::TempDir home;
  ScopedEnv env;
};

}  // namespace doskel::app::testing
