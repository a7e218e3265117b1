/*
 * Checks how a user's own listening model or voice is added, by link or by file. The first tests
 * take the pure steps alone, making a name and checking a link; the fixture's tests then run the
 * whole path against temporary folders, with a picker that answers a fixed path in place of a
 * dialog. A link is only recorded, while a file is copied, checked as a model and possibly put in
 * use. Failed imports are judged by their message and by what remains in the folder, since neither
 * files nor an entry of the new id may stay.
 */
#include "app/speech/speech_adding.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/speech/speech_download.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "core/speech/added_lists.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;

// Replaces a file already there, and makes its folder first, so tests can name paths that do not
// exist yet.
void put_added_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// The error_code forms do not throw, so a folder that does not exist gives an empty list, the same
// as an empty one. Sorted, because directory order is not fixed.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// "#" cuts a plain path as it does a link: "/Users/x/A#1/m.bin" becomes "/Users/x/A", hence "A". A
// link with no path gives its host, and a piece made only of underscores gives "Whisper", even for
// a voice. The pattern of Piper archives is shortened to "Piper Thorsten" for voices only;
// otherwise just the underscore changes to a space.
TEST(SpeechNames, AFileOrLinkGivesItsLastPieceWithoutItsEnding) {
  struct Case {
    std::string text;
    bool voice;
    std::string name;
  };
  for (const Case& c : std::vector<Case>{
           {"/Users/x/Models/ggml_base_q5.bin", false, "ggml base q5"},
           {"https://host/m/my%20model.bin?download=true", false, "my model"},
           {"https://host/", false, "host"},
           {"https://host/__.bin", false, "Whisper"},
           {"https://host/__.onnx", true, "Whisper"},
           {"/Users/x/A#1/m.bin", false, "A"},
           {"C:\\models\\v.tar.bz2", false, "v"},
           {"https://host/v/vits-piper-de_DE-thorsten-medium.tar.bz2", true, "Piper Thorsten"},
           {"https://host/v/vits-piper-de_DE-thorsten-medium.tar.bz2", false,
            "vits-piper-de DE-thorsten-medium"},
           {"/m/%FF.bin", false, "\xEF\xBF\xBD"},
           {"/m/" + std::string(100, 'a') + ".bin", false, std::string(80, 'a')},
       })
    EXPECT_EQ(speech_name_from_path(c.text, c.voice), c.name) << c.text;
}

// "blob" becomes "resolve" only when the link's host is the one passed in; the same name inside
// another host's path changes nothing. A voice link to the .onnx.json settings is turned into one
// to the .onnx model, with its query kept. The scheme may be in any case and is recorded as typed,
// but it must be there, and the host must not be empty.
TEST(SpeechLinks, LinksAreTrimmedRewrittenAndChecked) {
  struct Case {
    std::string url;
    bool voice;
    std::string recorded;  // empty: refused
  };
  for (const Case& c : std::vector<Case>{
           {"  https://host/a/b.bin  ", false, "https://host/a/b.bin"},
           {"https://models.test/org/repo/blob/main/m.bin", false,
            "https://models.test/org/repo/resolve/main/m.bin"},
           {"models.test/org/blob/m.bin?x", false, ""},
           {"https://other/models.test/x/blob/m.bin", false, "https://other/models.test/x/blob/m.bin"},
           {"https://host/v/de_DE-x-low.onnx.json?download=true", true,
            "https://host/v/de_DE-x-low.onnx?download=true"},
           {"https://host/v/de_DE-x-low.onnx.json?download=true", false,
            "https://host/v/de_DE-x-low.onnx.json?download=true"},
           {"HTTPS://host/m.bin", false, "HTTPS://host/m.bin"},
           {"ftp://host/m.bin", false, ""},
           {"host/m.bin", false, ""},
           {"https://", false, ""},
           {"https:///m.bin", false, ""},
       }) {
    const auto checked = check_model_link(c.url, c.voice, "models.test");
    // An empty expected address marks a link that has to be refused.
    if (c.recorded.empty()) {
      ASSERT_FALSE(checked) << c.url;
      EXPECT_TRUE(checked.error().message.starts_with("Not a valid address: ")) << c.url;
    } else {
      ASSERT_TRUE(checked) << c.url << ": " << checked.error().message;
      EXPECT_EQ(*checked, c.recorded);
    }
  }
}

class SpeechAdding : public ::testing::Test {
 protected:
  SpeechAdding() {
    env.set("BRISEL_HOME", home.path().string());
    speech = app_speech_folder();
    voices = app_voices_folder();
  }

  // A picker that answers `path` (none: cancelled) and records the titles.
  SpeechFilePicker picker(std::optional<fs::path> path) {
    // `path` is captured by value because the picker is used after this function has returned. The
    // titles go to the fixture through `this`, so a picker must not outlive it.
    return [this, path](const std::string& title, const std::string& filter,
                        const std::vector<std::string>& extensions) -> Result<std::optional<fs::path>> {
      asked.push_back(title + "|" + filter + "|" + extensions.front());
      return path;
    };
  }

  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  SpeechFolder speech;
  SpeechFolder voices;
  AppState state;
  std::vector<std::string> asked;
};

TEST_F(SpeechAdding, ALinkIsRecordedOnceAndAnOddKindIsRefused) {
  const auto first = speech_add_link(state, speech, voices, "listen", "  https://host/a/b.bin  ");
  ASSERT_TRUE(first) << first.error().message;
  // The answer is a pair: the view of the models, then the id of the entry.
  const std::string id = (*first)[1];
  EXPECT_TRUE(id.starts_with("added-"));
  const auto list = core::read_speech_added_list(speech);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "b");
  EXPECT_EQ(list[0].url, "https://host/a/b.bin");
  // Added models come after the others, so the new one is last. It is listed but not installed, as
  // only its link is known.
  EXPECT_EQ((*first)[0]["models"].back()["id"], id);
  EXPECT_FALSE((*first)[0]["models"].back()["installed"].get<bool>());

  // The first link had spaces around it. They were trimmed before it was recorded, so this one
  // matches and gets the same id.
  const auto again = speech_add_link(state, speech, voices, "listen", "https://host/a/b.bin");
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[1], id);
  EXPECT_EQ(core::read_speech_added_list(speech).size(), 1u);

  // The kind is compared exactly: "Listen" is not "listen", although the link itself is fine.
  EXPECT_EQ(speech_add_link(state, speech, voices, "Listen", "https://host/c.bin").error().message,
            "No speech model by that name.");
  EXPECT_EQ(speech_add_link(state, speech, voices, "speak", "host/m.bin").error().message,
            "Not a valid address: host/m.bin");
}

TEST_F(SpeechAdding, AFileIsCopiedInstalledAndChosenOrAnsweredNull) {
  // Cancelling the dialog is answered with null, not with an error, and does not even create the
  // folder.
  EXPECT_TRUE(speech_add_file(state, speech, voices, "listen", picker(std::nullopt))->is_null());
  EXPECT_EQ(asked, std::vector<std::string>{"Add a listening model|Whisper model|bin"});
  EXPECT_FALSE(fs::exists(speech.path));

  const fs::path picked = home.path() / "picked" / "ggml_base_q5.bin";
  fs::create_directories(picked.parent_path());
  // A real model is needed, because an import that is no Whisper model is refused.
  fs::copy_file(fs::path(DOSKEL_TEST_MODELS_DIR) / "whisper-multilingual.bin", picked);
  const auto added = speech_add_file(state, speech, voices, "listen", picker(picked));
  ASSERT_TRUE(added) << added.error().message;
  const std::string id = (*added)[1];
  const auto& row = (*added)[0]["models"].back();
  EXPECT_EQ(row["id"], id);
  EXPECT_EQ(row["name"], "ggml base q5");
  EXPECT_TRUE(row["installed"].get<bool>());
  // Nothing was in use before, so the imported model becomes the current one without a separate
  // choice.
  EXPECT_TRUE(row["current"].get<bool>());
  EXPECT_EQ(row["size"], fs::file_size(picked));
  EXPECT_EQ(current_speech_model(state), id);
  // The user's file is copied, not moved.
  EXPECT_TRUE(fs::exists(picked));

  // The same file again is a second item; the first stays in use.
  const auto twice = speech_add_file(state, speech, voices, "listen", picker(picked));
  ASSERT_TRUE(twice);
  // Unlike links, files are not matched with earlier ones: each import gets an id of its own.
  EXPECT_NE((*twice)[1], id);
  EXPECT_EQ(current_speech_model(state), id);
}

TEST_F(SpeechAdding, AFailedImportLeavesNothingOfItsId) {
  // The upper-case ending has to count as .onnx, or the missing settings file would not be what is
  // reported.
  const fs::path picked = home.path() / "picked" / "voice.ONNX";
  put_added_file(picked, std::string("\x08\x07garbage", 9));
  auto imported = run_speech_import(voices, picked);
  EXPECT_EQ(imported.error().message, kOnnxJsonMissingText);
  // Not even the list was written: the settings file is looked for before anything is put in the
  // folder.
  EXPECT_EQ(names_in(voices.path), std::vector<std::string>{});

  // Its settings beside it are copied, but the model is no Piper voice: the
  // finishing step's text, and no file and no entry remain.
  put_added_file(picked.string() + ".json", "{}");
  imported = run_speech_import(voices, picked);
  ASSERT_FALSE(imported);
  // The list file exists now, but without an entry: the failed import leaves it empty and removes
  // the copied files.
  EXPECT_EQ(names_in(voices.path), std::vector<std::string>{"added.json"});
  EXPECT_TRUE(core::read_speech_added_list(voices).empty());

  // Not a Whisper model.
  put_added_file(home.path() / "picked" / "m.bin", "not a model");
  imported = run_speech_import(speech, home.path() / "picked" / "m.bin");
  // The copy is judged by its content, so the .bin ending alone does not make it a model.
  EXPECT_EQ(imported.error().message, "This file is not a Whisper model (a whisper.cpp .bin file).");
  EXPECT_EQ(names_in(speech.path), std::vector<std::string>{"added.json"});
}

TEST_F(SpeechAdding, FourGibibytesPassTheSizeCheckAndOneByteMoreDoesNot) {
  const fs::path picked = home.path() / "picked" / "big.bin";
  // Created empty and then stretched, so the file has its full length without 4 GiB being written.
  put_added_file(picked, "");
  fs::resize_file(picked, kSpeechSizeCap + 1);
  // A folder that cannot be made stops the import right after the check,
  // before anything is copied.
  put_added_file(home.path() / "blocked", "a file");
  // "blocked" is a regular file, so no folder can be made beneath it.
  const SpeechFolder blocked{.path = home.path() / "blocked" / "speech"};
  // The folder cannot be made here either, yet the answer is about the size: that check comes
  // first.
  EXPECT_EQ(run_speech_import(blocked, picked).error().message, kSpeechTooLargeText);
  fs::resize_file(picked, kSpeechSizeCap);
  // Exactly at the cap the size check passes, and the next step, making the folder, is what fails.
  EXPECT_TRUE(run_speech_import(blocked, picked).error().message.starts_with("Could not save: "));
  // 26 characters are the 25 of the app's own text and the first letter of the system's reason,
  // whose wording is left open.
  EXPECT_EQ(run_speech_import(speech, home.path() / "nothing.bin").error().message.substr(0, 26),
            "Could not read the file: N");
}

}  // namespace
}  // namespace doskel::app
