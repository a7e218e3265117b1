/*
 * Exercises bringing SoundFonts into the app's folder: telling a file's kind from its first bytes,
 * making a name from a path, copying a plain file or the fitting member of a zip, and recording
 * picked files and links in the added list. The fixture gives each test a temporary home, and the
 * inputs are built in code as byte strings, small archives or sparse files. Refusals are judged
 * twice, by the message and by the folder, where neither a temporary file nor a font may remain.
 * The last two tests go through the calls that also write the list, so they check the file and its
 * entry together.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/soundfonts/soundfont_import.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/tests/support/zip_maker.hpp"
#include "core/archive/zip_reader.hpp"
#include "core/speech/added_lists.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using core::soundfonts::Entry;

// The shortest header that counts as a SoundFont, then filler up to `size`. The header takes 12
// bytes, so a smaller size still gives 12. The filler repeats every 251 bytes (byte 250 is 250,
// byte 251 is 0), so a copy that loses or shifts a 256-byte block does not compare equal.
std::string sf2_bytes(std::size_t size = 64) {
  // The four length bytes are NULs, which need the counted constructor: inside a plain literal
  // they would end the string.
  std::string bytes = std::string("RIFF") + std::string(4, '\0') + "sfbk";
  for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>(i % 251));
  return bytes;
}

// Replaces a file already there. The stream is a temporary that closes at the end of its
// statement, so the bytes are on file when this returns.
void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so comparing with a non-empty font also
// proves that the file exists.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A file of `size` bytes that starts with a SoundFont header and is a hole
// after it, so it costs no disk.
void write_sparse_font(const fs::path& path, std::uint64_t size) {
  // The file must exist before it can be resized; the range added by resize_file reads as zeros.
  write_bytes(path, sf2_bytes(12));
  fs::resize_file(path, size);
}

// The archive's first entry marked encrypted, in its local header and its
// central record alike.
std::string mark_first_encrypted(std::string archive) {
  // In a zip local header the flags follow the 4-byte signature and the 2-byte version, hence
  // offset 6; bit 0 means encrypted. The first local header starts the archive, so no search is
  // needed.
  archive[6] = static_cast<char>(archive[6] | 1);
  // The first central record belongs to the first entry here. It holds two version fields before
  // its flags, hence offset 8. The search relies on no member's data containing the same four
  // bytes.
  const std::size_t central = archive.find("PK\x01\x02");
  archive[central + 8] = static_cast<char>(archive[central + 8] | 1);
  return archive;
}

// BRISEL_HOME is set before the folder is asked for, so a lookup that reads the variable sees the
// temporary home. Swapping the two statements in the constructor could aim the tests at the real
// folder.
class SoundFontImport : public ::testing::Test {
 protected:
  SoundFontImport() {
    env.set("BRISEL_HOME", home.path().string());
    folder = app_soundfont_folder();
  }

  // The name an import works under until it is done. It is spelled out here, so it has to follow
  // the importer's own naming for the checks to mean anything.
  bool temporary_left(std::string_view id) const {
    return fs::exists(folder.path / (std::string(id) + ".tmp"));
  }

  // Declared before `env`, so it is destroyed after it: the directory outlasts the variable that
  // names it.
  doskel::testing::TempDir home;
  testing::ScopedEnv env;
  SoundFontFolder folder;
  AppState state;
};

// Bytes 4 to 7 of a RIFF file are a length and play no part: NULs and "1234" both pass. The form
// type after them decides, and it must be whole: "RIFF1234sfb" is 11 bytes, one short, and so is
// of no known kind. The same goes for a zip signature cut to three bytes.
TEST(SoundFontHeader, KindsAreToldByTheFirstBytes) {
  struct Case {
    std::string bytes;
    SoundFontFileKind kind;
  };
  const std::vector<Case> cases = {
      {sf2_bytes(12), SoundFontFileKind::soundfont},
      {std::string("RIFF1234DLS "), SoundFontFileKind::soundfont},
      {std::string("PK\x03\x04", 4), SoundFontFileKind::zip},
      {std::string("RIFF1234WAVE"), SoundFontFileKind::other},
      {std::string("RIFF1234sfb"), SoundFontFileKind::other},
      {std::string("PK\x03", 3), SoundFontFileKind::other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(sniff_soundfont_header(c.bytes.data(), c.bytes.size()), c.kind) << c.bytes;
}

// Only the last ending is dropped and the dots left become spaces, so "a.b.sf2" gives "a b". Query
// and fragment go, percent escapes are decoded, and a byte that is not UTF-8, such as %FF, turns
// into the replacement character. A path that leaves nothing, such as "/" or ".sf2", gets the
// stock name, and 100 letters are cut to 80.
TEST(SoundFontName, MadeFromTheLastPartOfAPath) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/Users/x/Downloads/My_Grand.Piano.sf2", "My Grand Piano"},
      {"/fonts/Grand%20Piano.sf3", "Grand Piano"},
      {"/", "SoundFont"},
      {"a.b.sf2", "a b"},
      {".sf2", "SoundFont"},
      {"C:\\fonts\\Organ.dls", "Organ"},
      {"/f/Bad%FFName.sf2?x=1#y", "Bad\xEF\xBF\xBDName"},
      {"/f/" + std::string(100, 'a') + ".sf2", std::string(80, 'a')},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(soundfont_name_from_path(path), name) << path;
}

TEST_F(SoundFontImport, FilesAndZipsBecomeTheFontOfTheirId) {
  // The name plays no part: "font.zip" holds a SoundFont, "font.sf2" a zip.
  const std::string font = sf2_bytes(300);
  write_bytes(home.path() / "font.zip", font);
  auto imported = import_soundfont_file(folder, home.path() / "font.zip", "one");
  ASSERT_TRUE(imported) << imported.error().message;
  // The answer is the number of bytes imported, 300 here.
  EXPECT_EQ(*imported, font.size());
  EXPECT_EQ(read_bytes(soundfont_file_path(folder, "one")), font);

  // The first member named like a font whose bytes are one, whatever the
  // case of its name; a readme and a folder before it are passed over.
  write_bytes(home.path() / "font.sf2", testing::make_zip({{"readme.txt", "hello"},
                                                           {"inner/", ""},
                                                           {"fake.sf2", "not a font at all"},
                                                           {"Piano.SF2", font},
                                                           {"Other.sf2", sf2_bytes(40)}}));
  imported = import_soundfont_file(folder, home.path() / "font.sf2", "two");
  ASSERT_TRUE(imported) << imported.error().message;
  // The content tells which member was taken: Piano.SF2 holds these 300 bytes and Other.sf2 only
  // 40, while fake.sf2 has the ending but not the header.
  EXPECT_EQ(read_bytes(soundfont_file_path(folder, "two")), font);
  EXPECT_FALSE(temporary_left("two"));
}

TEST_F(SoundFontImport, RefusalsLeaveNothingBehind) {
  write_bytes(home.path() / "sound.wav", "RIFF1234WAVEfmt ");
  write_bytes(home.path() / "readme.zip", testing::make_zip({{"readme.txt", "hello"}, {"docs/", ""}}));
  // A later member that would do changes neither answer.
  const std::string locked =
      mark_first_encrypted(testing::make_zip({{"Piano.sf2", sf2_bytes(100)}, {"Organ.sf2", sf2_bytes(100)}}));
  // Only the declared size is raised; the data stays at 100 bytes. 3,000,000,000 is above 2 GiB
  // (2,147,483,648) yet still fits the 32-bit size field of a plain zip.
  std::string big = testing::make_zip({{"big.sf2", sf2_bytes(100)}, {"small.sf2", sf2_bytes(100)}});
  testing::declare_size(big, "big.sf2", 3000000000U);
  write_bytes(home.path() / "big.zip", big);
  write_bytes(home.path() / "locked.zip", locked);
  // The text expected for the locked zip is taken from the archive reader, so the import has to
  // pass that reason on, whatever its wording.
  const auto reader = core::archive::ZipReader::open_memory(locked);
  ASSERT_TRUE(reader);
  const auto locked_error = reader->open_entry(0);
  ASSERT_FALSE(locked_error);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"sound.wav", "This file is not a SoundFont (SF2, SF3 or DLS)."},
      {"readme.zip", "There is no SoundFont in this zip file."},
      {"locked.zip", locked_error.error().message},
      {"big.zip", "This SoundFont is larger than 2 GB."},
  };
  for (const auto& [name, message] : cases) {
    // The cases share one id, so a leftover from any of them would show up.
    const auto imported = import_soundfont_file(folder, home.path() / name, "font");
    ASSERT_FALSE(imported) << name;
    EXPECT_EQ(imported.error().message, message) << name;
    EXPECT_FALSE(temporary_left("font")) << name;
    EXPECT_FALSE(fs::exists(soundfont_file_path(folder, "font"))) << name;
  }
  // The file is bad as well, yet the answer is about the id: the built-in font's id is refused
  // before the content is judged.
  EXPECT_EQ(import_soundfont_file(folder, home.path() / "sound.wav", "super-small").error().message,
            "Not a name a SoundFont can have.");
  // Only the start is compared, since the rest of the text describes the system's error.
  EXPECT_TRUE(import_soundfont_file(folder, home.path() / "missing.sf2", "font")
                  .error()
                  .message.starts_with("Could not read the file: "));
}

// The limit is inclusive: 2,147,483,648 bytes is exactly 2 GiB and passes, 2,147,483,649 is
// refused. Both sources are sparse, so only their length is large.
TEST_F(SoundFontImport, TwoGibibytesPassAndOneByteMoreDoesNot) {
  write_sparse_font(home.path() / "big.sf2", 2147483648ULL);
  const auto imported = import_soundfont_file(folder, home.path() / "big.sf2", "big");
  ASSERT_TRUE(imported) << imported.error().message;
  EXPECT_EQ(*imported, 2147483648ULL);
  EXPECT_EQ(fs::file_size(soundfont_file_path(folder, "big")), 2147483648ULL);
  // The copy may take real space even though its source is a hole, so it goes before the second
  // half.
  fs::remove(soundfont_file_path(folder, "big"));

  write_sparse_font(home.path() / "bigger.sf2", 2147483649ULL);
  const auto refused = import_soundfont_file(folder, home.path() / "bigger.sf2", "bigger");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "This SoundFont is larger than 2 GB.");
  EXPECT_FALSE(temporary_left("bigger"));
  EXPECT_FALSE(fs::exists(soundfont_file_path(folder, "bigger")));
}

TEST_F(SoundFontImport, AFilePickedIsAddedAndAFailedSaveTakesItsFontAway) {
  write_bytes(home.path() / "My_Font.sf2", sf2_bytes(100));
  FileDialogHooks dialogs{[&](const DialogRequest& request) {
    EXPECT_EQ(request.title, "Add a SoundFont");
    EXPECT_EQ(request.filters.at(0).extensions, (std::vector<std::string>{"sf2", "sf3", "dls", "zip"}));
    return std::vector<std::string>{"file://" + (home.path() / "My_Font.sf2").string()};
  }};
  const auto added = soundfont_add_file(state, folder, dialogs);
  ASSERT_TRUE(added) << added.error().message;
  const auto& last = added->at("fonts").back();
  EXPECT_EQ(last.at("name"), "My Font");
  EXPECT_EQ(last.at("size"), 100);
  EXPECT_EQ(last.at("kind"), "added");
  EXPECT_TRUE(last.at("downloaded"));
  EXPECT_FALSE(last.contains("url"));

  // An empty selection means the dialog was cancelled; that is answered with JSON null, not with
  // an error.
  FileDialogHooks cancelled{[](const DialogRequest&) { return std::vector<std::string>{}; }};
  EXPECT_TRUE(soundfont_add_file(state, folder, cancelled)->is_null());

  // The list cannot be written (files may not grow past 110 bytes: the
  // 100-byte font can, the list cannot): the font just imported does not stay.
  fs::remove(folder.path / "added.json");
  // A lambda, so that limit and handler are back before any assertion runs: a failing ASSERT
  // leaves the test at once, and output written under the limit could itself fail.
  const auto failed = [&] {
    struct rlimit before {};
    ::getrlimit(RLIMIT_FSIZE, &before);
    // Writing past the limit raises SIGXFSZ, which ends the process by default. Ignored, it lets
    // the write fail with an error the code under test can report.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = before;
    // Only the soft limit is lowered. The hard one stays, which lets the process raise the soft
    // limit again afterwards.
    small.rlim_cur = 110;
    ::setrlimit(RLIMIT_FSIZE, &small);
    auto answer = soundfont_add_file(state, folder, dialogs);
    ::setrlimit(RLIMIT_FSIZE, &before);
    // Put back after the limit is lifted; the other way round, a write in between could end the
    // process.
    std::signal(SIGXFSZ, old_handler);
    return answer;
  }();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Could not save: ")) << failed.error().message;
  // Only the font of the first import may be left. The failed font, its temporary file or a partly
  // written list would each have another stem.
  for (const auto& item : fs::directory_iterator(folder.path))
    EXPECT_EQ(item.path().stem(), last.at("id").get<std::string>()) << item.path();
}

TEST_F(SoundFontImport, LinksAreCheckedAndRecordedOnce) {
  // The spaces around the link are dropped. The port stays in the recorded address but not in the
  // homepage, which is just scheme and host.
  const auto added = soundfont_add_url(state, folder, "  https://host:8443/f/My_Font.sf2  ", std::nullopt);
  ASSERT_TRUE(added) << added.error().message;
  // The answer is a pair: the list as shown, then the id of the entry.
  const std::string id = added->at(1);
  const auto list = core::read_soundfont_added_list(folder.path);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, id);
  EXPECT_EQ(list[0].url, "https://host:8443/f/My_Font.sf2");
  EXPECT_EQ(list[0].name, "My Font");
  EXPECT_EQ(list[0].homepage, "https://host");
  // Nothing has been fetched yet, so the size is not known and stays 0.
  EXPECT_EQ(list[0].size, 0u);
  EXPECT_FALSE(added->at(0).at("fonts").back().at("downloaded"));

  // An address already listed answers its old id and adds no entry, even when another name comes
  // with it.
  const auto again = soundfont_add_url(state, folder, "https://host:8443/f/My_Font.sf2", "Other name");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->at(1), id);
  EXPECT_EQ(core::read_soundfont_added_list(folder.path).size(), 1u);

  // Trimming comes before the cut to 80. Cut first, the two leading spaces would count and only 78
  // letters would be left.
  const auto named = soundfont_add_url(state, folder, "http://h/x.sf2", "  " + std::string(90, 'n') + " ");
  ASSERT_TRUE(named);
  EXPECT_EQ(core::read_soundfont_added_list(folder.path).back().name, std::string(80, 'n'));

  // A well-formed address with another scheme and a text that is no address get different
  // messages; the second quotes the input.
  EXPECT_EQ(soundfont_add_url(state, folder, "ftp://host/a.sf2", std::nullopt).error().message,
            "Only http and https addresses can be opened.");
  EXPECT_EQ(soundfont_add_url(state, folder, "not a link", std::nullopt).error().message,
            "Not a valid address: not a link");
}

}  // namespace
}  // namespace doskel::app
