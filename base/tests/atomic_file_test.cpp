#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "base/files/atomic_file.hpp"
#include "temp_dir.hpp"

namespace doskel {
namespace {
namespace fs = std::filesystem;

std::size_t files_in(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesWholeWithTheGivenModeAndLeavesNoTemporary) {
  doskel::testing::TempDir dir;
  const fs::path path = dir.path() / "state.json";
  ASSERT_TRUE(write_file_atomically(path, "old", 0644));
  ASSERT_TRUE(write_file_atomically(path, "new text", 0600));
  EXPECT_EQ(read_whole_file(path).value(), "new text");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(AtomicFile, AnUncommittedWriteLeavesTheOldFileAndRemovesItself) {
  doskel::testing::TempDir dir;
  const fs::path path = dir.path() / "config.toml";
  ASSERT_TRUE(write_file_atomically(path, "kept", 0644));
  {
    auto pending = PendingFile::write(path, "dropped", 0644);
    ASSERT_TRUE(pending);
    EXPECT_EQ(files_in(dir.path()), 2u);
  }
  EXPECT_EQ(read_whole_file(path).value(), "kept");
  EXPECT_EQ(files_in(dir.path()), 1u);
}

TEST(AtomicFile, AMissingFolderIsAnErrorAndAMissingFileIsNothing) {
  doskel::testing::TempDir dir;
  const auto written = write_file_atomically(dir.path() / "no" / "file", "x", 0644);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind, ErrorKind::Io);
  EXPECT_EQ(read_whole_file(dir.path() / "absent").value(), std::nullopt);
}

}  // namespace
}  // namespace doskel
