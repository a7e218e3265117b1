/*
 * Checks how the SoundFont list is put together from the built-in font, the catalogue and the
 * added list, and how choosing and deleting act on both the files and the saved setting. The
 * fixture supplies a catalogue of two fonts, and tests make a font "downloaded" simply by putting
 * a file at its path. The setting and the font really in use are kept apart: when the chosen file
 * is missing, the built-in font steps in. The last test covers the record of the font in use,
 * whose addresses carry a stamp that changes with the file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "app/platform/settings/config.hpp"
#include "app/soundfonts/soundfont_current.hpp"
#include "app/soundfonts/soundfont_list.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "core/speech/added_lists.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using core::soundfonts::Entry;

// The content is filler with no SoundFont header. That is enough here, since listing, choosing and
// stamping go by the file's presence and length.
void put_font_file(const fs::path& path, std::size_t bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

class SoundFontList : public ::testing::Test {
 protected:
  SoundFontList() {
    env.set("BRISEL_HOME", home.path().string());
    folder = app_soundfont_folder();
    // The folder keeps a pointer to the fixture's own catalogue, so `catalogues` has to live as
    // long as `folder` is used.
    folder.catalogues = &catalogues;
  }

  // Gives a copy of the row, so the result stays valid after the list is gone.
  nlohmann::ordered_json font_row(const nlohmann::ordered_json& list, const std::string& id) {
    for (const auto& row : list.at("fonts"))
      if (row.at("id") == id) return row;
    // A function that returns a value cannot use ASSERT, so the failure is recorded and a null
    // value returned. A caller's at() on it then throws, which ends the test.
    ADD_FAILURE() << "no row " << id;
    return {};
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  // "grand" has every field a download needs; "nolink" has only an id and a name.
  core::Catalogues catalogues{{
      .soundfonts = "[[font]]\nid = \"grand\"\nname = \"Grand\"\nsize = 100\nurl = \"https://h/g.sf2\"\n"
                    "sha256 = \"00\"\nlicense = \"MIT\"\n[[font]]\nid = \"nolink\"\nname = \"No link\"\n",
  }};
  SoundFontFolder folder;
  AppState state;
};

TEST_F(SoundFontList, AnEmptyFolderListsTheBuiltInFontFirstInUse) {
  ASSERT_TRUE(
      core::save_soundfont_added_list(folder.path, {Entry{.id = "added-1", .name = "Mine", .size = 5}}));
  const auto list = soundfont_list_view(state, folder);
  // One built-in font, two from the catalogue and one added. A catalogue font without a link still
  // gets its row.
  ASSERT_EQ(list.at("fonts").size(), 4u);
  const auto& first = list.at("fonts").at(0);
  EXPECT_EQ(first.at("id"), "super-small");
  EXPECT_EQ(first.at("name"), "Super Small 'Font");
  EXPECT_EQ(first.at("size"), 15432);
  EXPECT_EQ(first.at("kind"), "builtin");
  EXPECT_TRUE(first.at("downloaded"));
  // No setting has been made, so the built-in font counts as the one in use.
  EXPECT_TRUE(first.at("current"));
  EXPECT_FALSE(first.contains("url"));
  EXPECT_EQ(font_row(list, "grand").at("kind"), "curated");
  EXPECT_FALSE(font_row(list, "grand").at("downloaded"));
  const auto added = font_row(list, "added-1");
  EXPECT_EQ(added.at("kind"), "added");
  // Absent members are left out, never null; the order is fixed.
  std::vector<std::string> keys;
  // ordered_json keeps the order of insertion, so this compares the sequence and not just the set
  // of keys. Author, about and license appear although the entry gave none; url does not.
  for (const auto& [key, value] : added.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "author", "about", "size", "license", "kind",
                                            "downloaded", "current"}));
  EXPECT_TRUE(list.at("downloading").empty());
}

TEST_F(SoundFontList, UseNeedsTheFileAndTheBuiltInFontRemovesTheSetting) {
  const auto refused = soundfont_use(state, folder, "grand");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Download this SoundFont first.");
  // A refused choice must not leave a setting behind.
  EXPECT_FALSE(soundfont_setting(state));
  EXPECT_EQ(soundfont_use(state, folder, "nothing").error().message, "No SoundFont by that name.");

  // 10 bytes, while the catalogue says 100: presence of the file is what counts, not its size.
  put_font_file(soundfont_file_path(folder, "grand"), 10);
  const auto used = soundfont_use(state, folder, "grand");
  ASSERT_TRUE(used) << used.error().message;
  EXPECT_TRUE(font_row(*used, "grand").at("current"));
  EXPECT_EQ(load_config().soundfont, "grand");

  // A chosen font whose file went falls back to the built-in one, and the
  // setting stays for when the file returns.
  fs::remove(soundfont_file_path(folder, "grand"));
  EXPECT_EQ(resolve_current_soundfont(state, folder), "super-small");
  EXPECT_EQ(soundfont_setting(state), "grand");

  // The built-in font has no file in the folder and needs none. Choosing it erases the setting
  // instead of storing its id.
  ASSERT_TRUE(soundfont_use(state, folder, "super-small"));
  EXPECT_FALSE(load_config().soundfont);
  // Looks at the saved text itself, because a key left with an empty value could load the same way
  // as no key.
  std::ifstream saved(home.path() / "config.toml");
  const std::string text{std::istreambuf_iterator<char>(saved), {}};
  EXPECT_EQ(text.find("soundfont"), std::string::npos);
}

TEST_F(SoundFontList, DeletingTheFontInUseClearsTheChoice) {
  put_font_file(soundfont_file_path(folder, "grand"), 10);
  ASSERT_TRUE(soundfont_use(state, folder, "grand"));
  const auto deleted = soundfont_delete(state, folder, "grand");
  ASSERT_TRUE(deleted) << deleted.error().message;
  EXPECT_FALSE(fs::exists(soundfont_file_path(folder, "grand")));
  // Deleting clears the setting, unlike a file that merely went missing, where the choice is kept.
  EXPECT_FALSE(soundfont_setting(state));
  EXPECT_TRUE(font_row(*deleted, "super-small").at("current"));
  EXPECT_FALSE(font_row(*deleted, "grand").at("downloaded"));  // a catalogue font stays listed

  // Its file already gone, deleting again still succeeds.
  EXPECT_TRUE(soundfont_delete(state, folder, "grand"));
  EXPECT_EQ(soundfont_delete(state, folder, "super-small").error().message,
            "The built-in SoundFont cannot be deleted.");
  EXPECT_EQ(soundfont_delete(state, folder, "nothing").error().message, "No SoundFont by that name.");
}

TEST_F(SoundFontList, DeletingAnAddedFontTakesItOffTheList) {
  ASSERT_TRUE(core::save_soundfont_added_list(folder.path, {Entry{.id = "added-1", .name = "Mine"}}));
  put_font_file(soundfont_file_path(folder, "added-1"), 10);
  // An added font loses both its file and its entry, whereas a catalogue font only goes back to
  // not downloaded.
  ASSERT_TRUE(soundfont_delete(state, folder, "added-1"));
  EXPECT_TRUE(core::read_soundfont_added_list(folder.path).empty());
  EXPECT_FALSE(fs::exists(soundfont_file_path(folder, "added-1")));
}

// Too long, upper case, a dot, and empty: each breaks the rule for ids in its own way.
TEST_F(SoundFontList, IdsBreakingTheRuleNeverNameAFile) {
  for (const std::string& id :
       {std::string(65, 'a'), std::string("Grand"), std::string("a.b"), std::string("")}) {
    // A file of exactly that name is really there, so the "not downloaded" below comes from the id
    // and not from a missing file.
    put_font_file(folder.path / (id + ".sf"), 1);
    EXPECT_FALSE(soundfont_downloaded(folder, id)) << id;
    // Deleting answers success but touches nothing, as the file checked after the loop shows.
    EXPECT_TRUE(delete_soundfont_file(folder, id)) << id;
  }
  EXPECT_TRUE(fs::exists(folder.path / "Grand.sf"));
}

TEST_F(SoundFontList, TheCurrentRecordStampsItsAddresses) {
  const auto record = current_soundfont_json(state, folder);
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->at("id"), "super-small");
  EXPECT_EQ(record->at("url"), "/_soundfont/super-small?v=b1");
  EXPECT_EQ(record->at("license"), "CC BY 4.0");
  // regex_match has to cover the whole address, so the stamp is exactly 16 lower-case hex digits
  // with nothing after it.
  const std::regex synth(R"(/_synth\.js\?v=[0-9a-f]{16})"), worklet(R"(/_synth_worklet\.js\?v=[0-9a-f]{16})");
  EXPECT_TRUE(std::regex_match(record->at("synth").get<std::string>(), synth)) << record->at("synth");
  EXPECT_TRUE(std::regex_match(record->at("worklet").get<std::string>(), worklet)) << record->at("worklet");
  // Asking again gives the same stamp, so an unchanged script keeps its address.
  EXPECT_EQ(current_soundfont_json(state, folder)->at("synth"), record->at("synth"));

  // An added font in use: its own stamp, which a replaced file changes, and
  // no homepage as null.
  ASSERT_TRUE(core::save_soundfont_added_list(folder.path, {Entry{.id = "added-1", .name = "Mine"}}));
  put_font_file(soundfont_file_path(folder, "added-1"), 10);
  ASSERT_TRUE(soundfont_use(state, folder, "added-1"));
  const auto before = current_soundfont_json(state, folder);
  ASSERT_TRUE(before);
  // The stamp of an added font starts with the length of its file, 10 bytes here.
  EXPECT_TRUE(before->at("url").get<std::string>().starts_with("/_soundfont/added-1?v=10-"));
  // Unlike the rows of the list, which leave absent members out, this record names them as null.
  EXPECT_TRUE(before->at("homepage").is_null());
  EXPECT_TRUE(before->at("license_url").is_null());
  put_font_file(soundfont_file_path(folder, "added-1"), 11);
  // One byte more turns the start of the stamp from 10- to 11-, so the address differs whatever
  // follows the dash.
  EXPECT_NE(current_soundfont_json(state, folder)->at("url"), before->at("url"));
}

}  // namespace
}  // namespace doskel::app
