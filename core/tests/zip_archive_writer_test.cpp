#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/appfile/unique_app_file_name.hpp"
#include "core/archives/zip_archive_writer.hpp"

namespace doskel::core::archives {
namespace {

namespace fs = std::filesystem;

struct ReadEntry {
  std::string name;
  std::string bytes;
  zip_uint16_t method = 0;
  std::uint32_t external = 0;
  std::uint8_t system = 0;
  std::string dos_date_time;  // as the central directory carries it
};

// The archive as libzip reads it back, from the file's own bytes.
std::vector<ReadEntry> read_back(const fs::path& path) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr) << error;
  if (!archive) return {};
  std::vector<ReadEntry> entries;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, zip_uint64_t(i), 0, &stat);
    ReadEntry entry;
    entry.name = stat.name;
    entry.method = stat.comp_method;
    zip_file_get_external_attributes(archive, zip_uint64_t(i), 0, &entry.system, &entry.external);
    zip_file_t* file = zip_fopen_index(archive, zip_uint64_t(i), 0);
    entry.bytes.resize(stat.size);
    zip_fread(file, entry.bytes.data(), stat.size);
    zip_fclose(file);
    entries.push_back(entry);
  }
  zip_discard(archive);
  return entries;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every central-directory record's "last modified" time and date fields
// (offset 12, four bytes), read from the raw archive.
std::vector<std::string> central_dates(const std::string& bytes) {
  std::vector<std::string> dates;
  for (std::size_t at = bytes.find("PK\x01\x02"); at != std::string::npos;
       at = bytes.find("PK\x01\x02", at + 4))
    dates.push_back(bytes.substr(at + 12, 4));
  return dates;
}

class ZipArchiveWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zip-writer-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(ZipArchiveWriter, EntriesAreDeflatedDatedTheDosEpochAndRegularFiles) {
  const std::string page(5000, 'a');
  const std::vector<ZipEntry> entries{
      {"Notes.html", page}, {"Überblick (2).html", "<p>ü</p>"}, {"empty.html", ""}};
  const fs::path path = dir / "apps.zip";
  ASSERT_TRUE(write_zip_archive(path, entries));

  const auto read = read_back(path);
  ASSERT_EQ(read.size(), 3u);
  for (std::size_t i = 0; i < read.size(); ++i) {
    SCOPED_TRACE(read[i].name);
    EXPECT_EQ(read[i].name, entries[i].name);
    EXPECT_EQ(read[i].bytes, entries[i].bytes);
    EXPECT_EQ(read[i].method, ZIP_CM_DEFLATE);
    EXPECT_EQ(read[i].system, ZIP_OPSYS_UNIX);
    EXPECT_EQ(read[i].external >> 16, std::uint32_t(S_IFREG | 0644));
  }
  // 00:00:00 and 1980-01-01 (day 1, month 1), little-endian.
  EXPECT_EQ(central_dates(slurp(path)), std::vector<std::string>(3, std::string("\0\0\x21\0", 4)));
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // The same entries give the same bytes: nothing in them depends on the day.
  const fs::path again = dir / "again.zip";
  ASSERT_TRUE(write_zip_archive(again, entries));
  EXPECT_EQ(slurp(again), slurp(path));
}

TEST_F(ZipArchiveWriter, AFailedWriteLeavesTheOldFileWhole) {
  const fs::path path = dir / "apps.zip";
  ASSERT_TRUE(write_zip_archive(path, {{"a.html", "first"}}));
  const std::string before = slurp(path);

  // Two entries of one name are the ZIP writer's own refusal.
  const auto twice = write_zip_archive(path, {{"b.html", "x"}, {"b.html", "y"}});
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message.starts_with("Could not export: ")) << twice.error().message;
  EXPECT_EQ(slurp(path), before);

  const auto nowhere = write_zip_archive(dir / "missing" / "apps.zip", {{"a.html", "x"}});
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().message.starts_with("Could not export: ")) << nowhere.error().message;

  // Nothing but the archive is left in the folder.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"apps.zip"});
}

TEST(UniqueAppFileName, TakenNamesCountUpWhateverTheirCase) {
  appfile::UsedNames used;
  const std::vector<std::pair<std::string, std::string>> cases{
      {"Notes", "Notes.html"},     {"Notes", "Notes (2).html"}, {"Notes", "Notes (3).html"},
      {"NOTES", "NOTES (4).html"}, {"%%%", "Doskel app.html"},  {"", "Doskel app (2).html"},
      {"Ärger", "Ärger.html"},     {"ärger", "ärger (2).html"},
  };
  for (const auto& [title, name] : cases)
    EXPECT_EQ(appfile::unique_app_file_name(title, used), name) << title;
  // A title that itself looks like a counted name is never handed out twice.
  appfile::UsedNames tricky;
  EXPECT_EQ(appfile::unique_app_file_name("Notes 2", tricky), "Notes 2.html");
  EXPECT_EQ(appfile::unique_app_file_name("Notes", tricky), "Notes.html");
  EXPECT_EQ(appfile::unique_app_file_name("Notes", tricky), "Notes (2).html");
}

}  // namespace
}  // namespace doskel::core::archives
