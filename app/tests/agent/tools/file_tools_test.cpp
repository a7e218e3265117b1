#include "app/agent/tools/exec/file_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace doskel::app::tools {
namespace {

namespace fs = std::filesystem;

void put(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

TEST(FileTools, ReadsUpToTheLimitAndNamesTheSizeBeyond) {
  doskel::testing::TempDir dir;
  put(dir / "big", std::string(kReadFileLimitBytes, 'x'));
  const auto whole = exec_read_file({(dir / "big").string(), false});
  ASSERT_TRUE(whole.has_value()) << whole.error().message;
  EXPECT_EQ((*whole)["size"], kReadFileLimitBytes);

  fs::resize_file(dir / "big", kReadFileLimitBytes + 1);
  const auto over = exec_read_file({(dir / "big").string(), false});
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, "File is too large (20971521 bytes).");
}

TEST(FileTools, ReadsBytesAsRepairedTextOrBase64AndFollowsLinks) {
  doskel::testing::TempDir dir;
  put(dir / "bad", "\xC3\x28");
  fs::create_symlink(dir / "bad", dir / "link");
  const auto text = exec_read_file({(dir / "link").string(), false});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ((*text)["content"], "\uFFFD(");
  EXPECT_EQ((*text)["size"], 2);
  EXPECT_EQ(text->dump(),
            "{\"content\":\"\uFFFD(\",\"path\":\"" + (dir / "link").string() + "\",\"size\":2}");
  EXPECT_EQ((*exec_read_file({(dir / "bad").string(), true}))["content"], "wyg=");

  const auto folder = exec_read_file({dir.path().string(), false});
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
  const auto missing = exec_read_file({(dir / "none").string(), false});
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

TEST(FileTools, WriteCreatesFoldersCountsBytesAndReplacesThroughLinks) {
  doskel::testing::TempDir dir;
  const auto made = exec_write_file({(dir / "a/b/new.txt").string(), "é"});
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ((*made)["bytes"], 2);
  EXPECT_EQ(read(dir / "a/b/new.txt"), "é");
  struct stat fresh {};
  ::stat((dir / "a/b/new.txt").c_str(), &fresh);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(fresh.st_mode & 0777, 0666 & ~mask);

  put(dir / "real.sh", "old old old");
  ::chmod((dir / "real.sh").c_str(), 0750);
  fs::create_symlink("real.sh", dir / "link.sh");
  ASSERT_TRUE(exec_write_file({(dir / "link.sh").string(), "new"}).has_value());
  EXPECT_TRUE(fs::is_symlink(dir / "link.sh"));
  EXPECT_EQ(read(dir / "real.sh"), "new");
  struct stat kept {};
  ::stat((dir / "real.sh").c_str(), &kept);
  EXPECT_EQ(kept.st_mode & 0777, 0750);
  // Only the two files and the folder: no temporary file left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 3);
}

TEST(FileTools, FailedWriteLeavesWhatWasThereAndNoTemporaryFile) {
  doskel::testing::TempDir dir;
  put(dir / "taken/keep.txt", "precious");
  // The rename over a folder fails after the new bytes were written.
  const auto failed = exec_write_file({(dir / "taken").string(), "lost?"});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message, "Is a directory (os error 21)");
  EXPECT_EQ(read(dir / "taken/keep.txt"), "precious");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1);
}

TEST(FileTools, ListSortsByBytesAndSaysWhenItStopped) {
  doskel::testing::TempDir dir;
  put(dir / "list/b.txt", "bb");
  fs::create_directory(dir / "list/A");
  put(dir / "list/a", "");
  fs::create_symlink(dir / "list/A", dir / "list/zlink");
  const auto listed = exec_list_dir({(dir / "list").string()});
  ASSERT_TRUE(listed.has_value());
  std::vector<std::string> names;
  for (const auto& entry : (*listed)["entries"]) names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b.txt", "zlink"}));
  EXPECT_EQ((*listed)["entries"][0]["is_dir"], true);
  EXPECT_EQ((*listed)["entries"][2]["size"], 2);
  EXPECT_EQ((*listed)["entries"][3]["is_dir"], false);  // a link to a folder is not one
  EXPECT_EQ((*listed)["path"], (dir / "list").string());
  EXPECT_FALSE(listed->contains("truncated"));

  fs::create_directory(dir / "empty");
  EXPECT_EQ((*exec_list_dir({(dir / "empty").string()}))["entries"], ojson::array());

  for (int i = 0; i < 7; ++i) put(dir / "many" / ("f" + std::to_string(i)), "");
  const auto cut = exec_list_dir({(dir / "many").string()}, 5);
  EXPECT_EQ((*cut)["entries"].size(), 5u);
  EXPECT_EQ((*cut)["truncated"], true);
  EXPECT_FALSE(exec_list_dir({(dir / "many").string()}, 7)->contains("truncated"));
  EXPECT_EQ(exec_list_dir({(dir / "none").string()}).error().message,
            "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace doskel::app::tools
