#include "app/library/intake/file_intake.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include <random>

#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/commands/file_intake/intake_commands.hpp"
#include "app/state/events/events.hpp"
#include "app/agent/tools/exec/vfile_tools.hpp"
#include "base/text/base64.hpp"
#include "picture_makers.hpp"
#include "store/sqlite/sqlite_store.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint64_t kLimit = 26'214'400;

// A JPEG of random pixels at the highest quality: large for its size.
std::string noise_jpeg(int width, int height) {
  std::mt19937 random(11);
  std::vector<unsigned char> pixels(std::size_t(width) * height * 3);
  for (auto& p : pixels) p = static_cast<unsigned char>(random());
  VipsImage* image =
      vips_image_new_from_memory_copy(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  void* buffer = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_jpegsave_buffer(image, &buffer, &length, "Q", 100, nullptr), 0);
  std::string out(static_cast<const char*>(buffer), length);
  g_free(buffer);
  g_object_unref(image);
  return out;
}

std::string tiff_raw_with(const std::string& jpeg) {
  return std::string("II*\0\x08\0\0\0\0\0\0\0\0\0", 14) + std::string(2000, 'R') + jpeg;
}

class FileIntake : public testing::CommandFixture, public testing::PictureMakers {
 protected:
  static void SetUpTestSuite() { vips_init("test"); }
  FileIntake() {
    env.set("HOME", (dir / "home").string());
    fs::create_directories(dir / "home" / "Documents");
    auto opened = store::SqliteStore::open((dir / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
    FileDialogHooks dialogs;
    dialogs.show = [this](const DialogRequest& request) {
      asked.push_back(request);
      return answer;
    };
    register_intake_commands(dispatcher, dialogs);
  }
  Result<store::VFileAdded> intake(const std::string& name, std::string bytes) {
    return intake_file(*state.store, kLimit,
                       IntakeFile{name, std::nullopt, std::move(bytes), std::nullopt, {}});
  }
  fs::path write(const std::string& name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  testing::Answer drop(std::map<std::string, std::string> headers, std::string body) {
    auto [call, future] = testing::make_call("vfile_drop", json::object());
    headers["x-token"] = state.session_token;
    call.headers = std::move(headers);
    call.body = std::move(body);
    dispatcher.handle(std::move(call));
    return future.get();
  }

  testing::ScopedEnv env;
  std::vector<DialogRequest> asked;
  std::vector<std::string> answer;
};

TEST_F(FileIntake, EachKindOfFileIsCheckedConvertedAndNamed) {
  const std::string png = magick("-size 8x8 xc:red", "PNG24:a.png");
  const std::string jpeg = magick("-size 64x48 xc:red -quality 90", "b.jpg");
  struct Case {
    const char* name;
    std::string bytes;
    const char* stored_as;  // or the error
    const char* mime;
    bool same_bytes;
  };
  const Case cases[] = {
      {"notes", "plain", "Only images, text (txt, md, csv) and Excel files can be added.", nullptr, false},
      {"report.pdf", "%PDF", "Only images, text (txt, md, csv) and Excel files can be added.", nullptr,
       false},
      {"big.txt", std::string(kLimit + 1, 'a'), "File is too large (25 MB); the limit is 25 MB.", nullptr,
       false},
      {"full.txt", std::string(kLimit, 'a'), "full.txt", "text/plain", true},
      {"Photo.JPG", jpeg, "Photo.JPG", "image/jpeg", true},
      {"scan.heic", png, "scan.png", "image/png", true},
      {"logo.bmp", magick("-size 8x8 xc:blue", "logo.bmp"), "logo.jpg", "image/jpeg", false},
      {"IMG_5.HEIC", heic("-size 64x48 xc:red", "IMG_5"), "IMG_5.jpg", "image/jpeg", false},
      {"data.txt", heic("-size 16x16 xc:red", "data"), "data.txt", "text/plain", true},
      {"DSC_1.NEF", tiff_raw_with(jpeg), "DSC_1.jpg", "image/jpeg", false},
      {"DSC_2.NEF", tiff_raw_with("no preview here"),
       "Could not read the photo: it has no picture this app can show.", nullptr, false},
      {"anim.gif", "GIF89a" + std::string(31'457'280 - 6, '\0'),
       "File is too large (30 MB); the limit is 25 MB.", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto stored = intake(c.name, c.bytes);
    if (!c.mime) {
      ASSERT_FALSE(stored) << stored->file.name;
      EXPECT_EQ(stored.error().message, c.stored_as);
      continue;
    }
    ASSERT_TRUE(stored) << stored.error().message;
    EXPECT_EQ(stored->file.name, c.stored_as);
    EXPECT_EQ(stored->file.mime, c.mime);
    EXPECT_EQ(stored->file.source, "added by the user");
    const auto data = state.store->vfile_data(stored->file.id);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()) == c.bytes, c.same_bytes);
    if (std::string(c.mime) == "image/jpeg") {
      EXPECT_TRUE(data->size() > 2 && (*data)[0] == 0xFF);
    }
  }
}

TEST_F(FileIntake, ALargeJpegIsMadeSmallerThanTheLimit) {
  std::string large = noise_jpeg(3600, 3600);
  ASSERT_GT(large.size(), kLimit);
  auto stored = intake("holiday.jpeg", large);
  ASSERT_TRUE(stored) << stored.error().message;
  EXPECT_EQ(stored->file.name, "holiday.jpg");
  EXPECT_LE(stored->file.size, std::int64_t(kLimit));
}

TEST_F(FileIntake, PickedPathsAreCountedAndEachFailureNamed) {
  EXPECT_EQ(intake_paths(*state.store, kLimit, {}, std::nullopt).dump(),
            R"({"added":0,"duplicates":0,"failed":[]})");
  const fs::path text = write("notes.txt", "hello");
  const fs::path big = write("big.jpg", std::string(31'457'280, '\xFF'));
  fs::create_directory(dir / "Pictures.png");
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  const fs::path old = write("old.md", "# before 1970");
  const timespec times[2] = {{-86400, 0}, {-86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, old.c_str(), times, 0), 0);

  std::vector<std::pair<std::size_t, std::size_t>> seen;
  const auto answer = intake_paths(
      *state.store, kLimit, {text, big, dir / "Pictures.png", dir / "pipe.txt", old, text}, std::nullopt,
      [&](std::size_t done, std::size_t total) { seen.emplace_back(done, total); });
  EXPECT_EQ(answer.dump(),
            R"({"added":2,"duplicates":1,"failed":["big.jpg: File is too large (31457280 bytes).",)"
            R"("Pictures.png: That is not a file.","pipe.txt: That is not a file."]})");
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.back(), std::make_pair(std::size_t(6), std::size_t(6)));
  const auto files = state.store->vfile_folder(std::nullopt);
  ASSERT_TRUE(files);
  ASSERT_EQ(files->size(), 2u);
  for (const auto& file : *files) {
    EXPECT_TRUE(file.source_path.has_value());
    if (file.name == "old.md") {
      EXPECT_FALSE(file.original_modified_at.has_value());
    } else {
      EXPECT_EQ(file.source_path, text.string());
    }
  }
}

TEST_F(FileIntake, ImportingReadsOnlyWhatItExaminedAndNeverWaitsOnAPipe) {
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto pipe = tools::stat_import_file(dir / "pipe");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().message, "That is not a file.");
  const auto missing = tools::stat_import_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  const auto read = tools::stat_import_file(write("x.csv", "a,b\n"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->bytes, "a,b\n");
  EXPECT_TRUE(read->modified.has_value());
}

TEST_F(FileIntake, ADropIsNamedTimedAndFiledFromItsHeaders) {
  struct Case {
    std::map<std::string, std::string> headers;
    const char* name;  // or the error
    json modified;
  };
  const Case cases[] = {
      {{{"x-name", "R%C3%A9sum%C3%A9.txt"}, {"x-modified", "86400999"}}, "Résumé.txt", 86400},
      {{{"x-name", "folder%2Fsub%5Cphoto.txt"}, {"x-modified", "-1500"}}, "photo.txt", -1},
      {{{"x-name", "a.txt"}, {"x-modified", ""}, {"x-folder", "abc"}}, "a.txt", nullptr},
      {{{"x-name", "b.txt"}, {"x-modified", "+2000"}}, "b.txt", 2},
      {{{"x-name", "c.txt"}, {"x-modified", "1000\xC3\xA9"}}, "c.txt", nullptr},
      {{{"x-name", "%20%09 "}}, "The dropped file has no name.", nullptr},
      {{{"x-name", "d\xC3\xA9.txt"}}, "The dropped file has no name.", nullptr},
  };
  int body = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto answer = drop(c.headers, "text " + std::to_string(++body));
    if (std::string(c.name).starts_with("The ")) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, c.name);
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value["added"], true);
    EXPECT_EQ(answer.value["file"]["name"], c.name);
    EXPECT_EQ(answer.value["file"]["original_modified_at"], c.modified);
    EXPECT_EQ(answer.value["file"]["folder_id"], nullptr);
    EXPECT_EQ(answer.value["file"]["source_path"], nullptr);
  }
}

TEST_F(FileIntake, TheSameDropTwiceIsStoredOnceAndTheServerSetsTheLimit) {
  const auto first = drop({{"x-name", "same.txt"}}, "one");
  const auto second = drop({{"x-name", "same.txt"}}, "one");
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_EQ(first.value["added"], true);
  EXPECT_EQ(second.value["added"], false);
  EXPECT_EQ(second.value["file"], first.value["file"]);
  EXPECT_EQ(drop({{"x-name", "other.txt"}}, "one").value["added"], true);

  state.api = testing::client_signed_in(true);
  const auto refused = drop({{"x-name", "c.txt"}}, std::string(3'670'016, 'a'));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "File is too large (3.5 MB); the limit is 3 MB.");
  EXPECT_EQ(upload_limit(state), 3'145'728u);
  store::Health larger;
  larger.max_upload = 4'000'000;
  state.api = testing::client_signed_in(true, larger);
  EXPECT_TRUE(drop({{"x-name", "c.txt"}}, std::string(3'670'016, 'a')).ok);
}

TEST_F(FileIntake, AddingPicksFilesInTheDialogAndReportsProgress) {
  const auto cancelled = call("vfiles_add", with_token());
  ASSERT_TRUE(cancelled.ok) << cancelled.value;
  EXPECT_EQ(cancelled.value.dump(), R"({"added":0,"duplicates":0,"failed":[]})");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].mode, DialogMode::OpenFiles);
  EXPECT_EQ(asked[0].title, "Add files");
  ASSERT_EQ(asked[0].filters.size(), 1u);
  EXPECT_EQ(asked[0].filters[0].name, "Images, text and Excel files");
  ASSERT_EQ(asked[0].filters[0].extensions.size(), 37u);
  EXPECT_EQ(asked[0].filters[0].extensions[18], "xlsm");
  EXPECT_EQ(asked[0].filters[0].extensions[19], "cr2");
  EXPECT_EQ(asked[0].start_folder, dir / "home" / "Documents");

  write("list.csv", "a,b\n");
  write("huge.jpg", std::string(31'457'280, '\xFF'));
  answer = {"file://" + (dir / "list.csv").string(), "https://example.org/x.png",
            "file://" + (dir / "huge.jpg").string()};
  std::vector<json> events;
  std::mutex lock;
  const auto id = event_hub().listen("files://progress", [&](const json& payload) {
    std::lock_guard held(lock);
    events.push_back(payload);
  });
  const auto added = call("vfiles_add", with_token({{"progress", "p1"}}));
  event_hub().unlisten(id);
  ASSERT_TRUE(added.ok) << added.value;
  EXPECT_EQ(added.value.dump(),
            R"({"added":1,"duplicates":0,"failed":["huge.jpg: File is too large (31457280 bytes)."]})");
  std::lock_guard held(lock);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (json{{"id", "p1"}, {"done", 2}, {"total", 2}}));
}

TEST_F(FileIntake, AStoredHeicBecomesAJpegWithItsDetailsAndPicturesAreAnswered) {
  store::NewVFile record{"IMG_1.heic", std::nullopt,    "application/octet-stream",
                         "the bay",    {"sea", "trip"}, "added by the user",
                         std::nullopt, 1'600'000'000};
  const std::string photo = heic("-size 64x48 xc:red", "IMG_1");
  auto stored = state.store->vfile_add(record, store::Bytes(photo.begin(), photo.end()));
  ASSERT_TRUE(stored);
  const auto converted = call("vfile_convert_heic", with_token({{"id", stored->file.id}}));
  ASSERT_TRUE(converted.ok) << converted.value;
  EXPECT_EQ(converted.value["name"], "IMG_1.jpg");
  EXPECT_EQ(converted.value["mime"], "image/jpeg");
  EXPECT_EQ(converted.value["description"], "the bay");
  EXPECT_EQ(converted.value["tags"], json({"sea", "trip"}));
  EXPECT_EQ(converted.value["original_modified_at"], 1'600'000'000);
  EXPECT_FALSE(state.store->vfile_get(stored->file.id));

  record.name = "photo.avif";
  auto avif = state.store->vfile_add(record, store::Bytes(photo.begin(), photo.end()));
  ASSERT_TRUE(avif);
  EXPECT_EQ(call("vfile_convert_heic", with_token({{"id", avif->file.id}})).value,
            "Only HEIC files can be converted.");
  EXPECT_EQ(call("vfile_convert_heic", with_token({{"id", stored->file.id}})).value,
            "That file no longer exists.");

  auto text = intake("note.txt", "hi");
  ASSERT_TRUE(text);
  const auto picture = call("vfile_picture", with_token({{"id", text->file.id}}));
  ASSERT_TRUE(picture.ok);
  EXPECT_EQ(picture.value, (json{{"mime", "text/plain"}, {"data", encode_base64("hi")}}));
}

}  // namespace
}  // namespace doskel::app
