/*
 * Exports apps through the "export_apps_zip" command and reads the resulting zip back with libzip
 * to compare entry names and contents. The fixture replaces the save dialog with a hook that
 * records the request in `asked` and answers with `picked`, so a test sets `picked` before calling
 * run() and reads `asked` afterwards. An unset `picked` plays a cancelled dialog. The cases follow
 * ids through to named entries, and check that refused or cancelled exports leave no file behind.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <mutex>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/library/app_files/app_archive_export.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/session_commands.hpp"
#include "core/appfile/app_file.hpp"
#include "core/prompts/prompt_sections.hpp"

namespace doskel::app::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// (name, contents) of every entry, in the archive's order.
std::vector<std::pair<std::string, std::string>> entries_of(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
  EXPECT_NE(archive, nullptr) << error;
  std::vector<std::pair<std::string, std::string>> out;
  // The failed expectation above does not end the function, so this keeps a null archive out of
  // the loop.
  if (!archive) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
    // The buffer takes the uncompressed size from the entry's stat, since zip_fread fills memory
    // that must already be there.
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
    zip_fread(file, bytes.data(), stat.size);
    zip_fclose(file);
    out.emplace_back(stat.name, bytes);
  }
  // Closes the archive without writing anything back.
  zip_discard(archive);
  return out;
}

class AppArchiveExport : public TurnTaskFixture {
 protected:
  AppArchiveExport() : dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
    FileDialogHooks dialogs;
    dialogs.show = [this](const DialogRequest& request) -> std::vector<std::string> {
      std::lock_guard lock(mutex);
      asked.push_back(request);
      if (!picked) return {};
      return {"file://" + picked->string()};
    };
    register_app_archive_export_command(dispatcher, dialogs);
  }
  Answer run(const json& ids) {
    return call_and_wait(dispatcher, "export_apps_zip", json{{"token", state.session_token}, {"ids", ids}});
  }
  std::int64_t add_app(const std::string& prompt, const std::string& title, const std::string& html) {
    auto id = state.store->insert_app(prompt, title, html, "test", "", "");
    EXPECT_TRUE(id);
    // ASSERT_TRUE cannot be used in a function that returns a value, so a failed insert is
    // recorded above and 0 stands in for the id.
    return id.value_or(0);
  }

  Dispatcher dispatcher;
  std::mutex mutex;
  std::optional<fs::path> picked;
  std::vector<DialogRequest> asked;
};

TEST_F(AppArchiveExport, TicksLeaveAsAppFilesNamedApartWhateverTheirCase) {
  const auto a = add_app("notes one", "Notes", "<p>1</p>");
  const auto b = add_app("notes two", "Notes", "<p>2</p>");
  const auto c = add_app("shouting", "NOTES", "<p>3</p>");
  const auto gone = add_app("gone", "Gone", "<p>gone</p>");
  ASSERT_TRUE(state.store->delete_app(gone));
  picked = home / "apps.zip";

  // The deleted app and the unknown 999 are passed over, but the repeated `a` is exported twice.
  // That leaves a, b, a, c, and because names are compared without case the counter runs on
  // through them: Notes, Notes (2), Notes (3), NOTES (4).
  const Answer exported = run({a, b, gone, 999, a, c});
  ASSERT_TRUE(exported.ok) << exported.value;
  EXPECT_EQ(exported.value, picked->string());
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].mode, DialogMode::SaveFile);
  EXPECT_EQ(asked[0].title, "Export apps");
  EXPECT_EQ(asked[0].suggested_name, "Doskel apps.zip");
  EXPECT_EQ(asked[0].filters.at(0).name, "Zip file");
  EXPECT_EQ(asked[0].filters.at(0).extensions, std::vector<std::string>{"zip"});

  const auto entries = entries_of(*picked);
  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries) names.push_back(name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Notes.html", "Notes (2).html", "Notes (3).html", "NOTES (4).html"}));
  const auto first = core::appfile::parse_app_file(entries.at(0).second);
  ASSERT_TRUE(first.meta);
  EXPECT_EQ(first.meta->title, "Notes");
  EXPECT_EQ(first.meta->prompt, "notes one");
  EXPECT_EQ(first.meta->saved, core::prompts::format_today_date());
  EXPECT_EQ(first.html, "<p>1</p>");
  EXPECT_EQ(core::appfile::parse_app_file(entries.at(3).second).html, "<p>3</p>");
}

TEST_F(AppArchiveExport, NothingToExportIsSaidBeforeAnyDialog) {
  const auto gone = add_app("gone", "Gone", "<p>gone</p>");
  ASSERT_TRUE(state.store->delete_app(gone));
  // A usable path is set so that a dialog shown by mistake could lead to a file, which the checks
  // after the loop would notice.
  picked = home / "apps.zip";
  struct Case {
    json ids;
    std::string error;
  };
  for (const Case& c : {Case{json::array(), "Pick at least one app."},
                        Case{json{gone, 12345}, "Those apps are no longer in the library."}}) {
    const Answer refused = run(c.ids);
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.value, c.error);
  }
  EXPECT_TRUE(asked.empty());
  EXPECT_FALSE(fs::exists(*picked));

  // A cancelled dialog writes nothing.
  picked.reset();
  // Braces around a single id build a one-element JSON array, which is the form the command takes.
  const Answer cancelled = run(json{add_app("kept", "Kept", "<p>k</p>")});
  ASSERT_TRUE(cancelled.ok) << cancelled.value;
  // Cancelling counts as success with a null value, unlike the refusals above, and its dialog is
  // the first one recorded in this test.
  EXPECT_EQ(cancelled.value, nullptr);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_FALSE(fs::exists(home / "apps.zip"));
}

}  // namespace
}  // namespace doskel::app::testing
