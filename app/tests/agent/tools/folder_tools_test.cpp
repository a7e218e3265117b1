#include "app/agent/tools/exec/folder_tools.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "temp_dir.hpp"

namespace doskel::app::tools::folder_tools_test {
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

std::vector<std::string> names(const ojson& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry["path"].get<std::string>());
  return out;
}

class FolderTools : public ::testing::Test {
 protected:
  FolderTarget at(const fs::path& relative) const { return {"Documents", root(), root() / relative}; }
  fs::path root() const { return dir_.path(); }
  doskel::testing::TempDir dir_;
};

TEST_F(FolderTools, ListingPutsFoldersFirstThenNamesWithoutCase) {
  put(root() / "b.txt", "bb");
  put(root() / "A.txt", "a");
  put(root() / "c.PDF", "%PDF");
  fs::create_directory(root() / "z");
  fs::create_symlink(root() / "z", root() / "link");

  const auto all = exec_folder_list({at(""), 200, {}});
  ASSERT_TRUE(all.has_value()) << all.error().message;
  EXPECT_EQ(names((*all)["entries"]), (std::vector<std::string>{"z", "A.txt", "b.txt", "c.PDF", "link"}));
  EXPECT_EQ((*all)["entries"][4]["is_dir"], false);  // a link is never a folder here
  EXPECT_EQ((*all)["entries"][2]["size"], 2);

  const auto text = exec_folder_list({at(""), 200, {"txt"}});
  // Links and folders are never filtered by extension.
  EXPECT_EQ(names((*text)["entries"]), (std::vector<std::string>{"z", "A.txt", "b.txt", "link"}));
  EXPECT_EQ((*text)["total"], 4);
  EXPECT_EQ((*text)["truncated"], false);

  const auto one = exec_folder_list({at(""), 1, {"txt"}});
  EXPECT_EQ(*one, (ojson{{"entries", {(*text)["entries"][0]}},
                         {"folder", "Documents"},
                         {"path", ""},
                         {"total", 4},
                         {"truncated", true}}));

  // A folder holding more entries than a listing reads is cut, and says so.
  const auto capped = exec_folder_list({at(""), 200, {}}, 2);
  EXPECT_EQ((*capped)["total"], 2);
  EXPECT_EQ((*capped)["truncated"], true);

  put(root() / "z" / "in.txt", "x");
  EXPECT_EQ(names((*exec_folder_list({at("z"), 200, {}}))["entries"]),
            (std::vector<std::string>{"z/in.txt"}));
  EXPECT_EQ(exec_folder_list({at("missing"), 200, {}}).error().message,
            "No such file or directory (os error 2)");
}

TEST_F(FolderTools, SearchMatchesEveryWordAnywhereInThePath) {
  put(root() / "Archive/2024/report.pdf", "r");
  put(root() / "2024/notes.txt", "n");
  put(root() / "Reports/summary.txt", "s");
  put(root() / "Reports/old.db", "s");

  auto search = [&](std::string query, std::vector<std::string> ext, std::size_t limit, bool dirs) {
    return exec_folder_search({at(""), std::move(query), std::move(ext), limit, dirs});
  };
  EXPECT_EQ(names(search("Report 2024", {}, 200, false)["results"]),
            (std::vector<std::string>{"Archive/2024/report.pdf"}));
  EXPECT_EQ(names(search("reports", {}, 200, false)["results"]),
            (std::vector<std::string>{"Reports/old.db", "Reports/summary.txt"}));
  EXPECT_EQ(names(search("reports", {"txt"}, 200, true)["results"]),
            (std::vector<std::string>{"Reports", "Reports/summary.txt"}));
  EXPECT_EQ(names(search("", {}, 200, false)["results"]),
            (std::vector<std::string>{"2024/notes.txt", "Archive/2024/report.pdf", "Reports/old.db",
                                      "Reports/summary.txt"}));

  const ojson cut = search("", {}, 2, false);
  EXPECT_EQ(cut["results"].size(), 2u);
  EXPECT_LT(cut["results"][0]["path"].get<std::string>(), cut["results"][1]["path"].get<std::string>());
  EXPECT_EQ(cut["truncated"], true);
  EXPECT_EQ(search("", {}, 4, false)["truncated"], false);

  const ojson nowhere = exec_folder_search({at("missing"), "", {}, 10, false});
  EXPECT_EQ(nowhere, (ojson{{"folder", "Documents"}, {"results", ojson::array()}, {"truncated", false}}));
}

TEST_F(FolderTools, ReadingChecksKindAndSize) {
  put(root() / "sub/bytes.bin", std::string("\xFF\x00\x41", 3));
  const auto text = exec_folder_read({at("sub/bytes.bin"), false});
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, (ojson{{"content", std::string("\xEF\xBF\xBD\x00"
                                                  "A",
                                                  5)},
                          {"folder", "Documents"},
                          {"mime", "application/octet-stream"},
                          {"path", "Documents/sub/bytes.bin"},
                          {"size", 3}}));
  EXPECT_EQ((*exec_folder_read({at("sub/bytes.bin"), true}))["content"], "/wBB");
  EXPECT_EQ(exec_folder_read({at("sub"), false}).error().message, "That is not a file.");

  put(root() / "limit.txt", std::string(kMaxFolderReadBytes, 'a'));
  EXPECT_EQ((*exec_folder_read({at("limit.txt"), false}))["size"], kMaxFolderReadBytes);
  fs::resize_file(root() / "limit.txt", kMaxFolderReadBytes + 1);
  EXPECT_EQ(exec_folder_read({at("limit.txt"), false}).error().message,
            "File is too large (20971521 bytes).");
}

TEST_F(FolderTools, WritingNeverReplacesAndLeavesNothingOnFailure) {
  const auto made = exec_folder_write({at("new/deep/a.txt"), "hello", false});
  ASSERT_TRUE(made.has_value()) << made.error().message;
  EXPECT_EQ(*made, (ojson{{"bytes", 5}, {"path", "Documents/new/deep/a.txt"}}));
  EXPECT_EQ(read(root() / "new/deep/a.txt"), "hello");

  EXPECT_EQ(
      exec_folder_write({at("new/deep/a.txt"), "other", false}).error().message,
      "Documents/new/deep/a.txt already exists. Choose another name; existing files are never overwritten.");
  EXPECT_EQ(read(root() / "new/deep/a.txt"), "hello");
  // A dangling link holds the name too.
  fs::create_symlink(root() / "nowhere", root() / "dangling");
  EXPECT_FALSE(exec_folder_write({at("dangling"), "x", false}).has_value());
  EXPECT_FALSE(fs::exists(root() / "nowhere"));

  const auto binary = exec_folder_write({at("b.bin"), " \n/wBB\n", true});
  ASSERT_TRUE(binary.has_value());
  EXPECT_EQ(read(root() / "b.bin"), std::string("\xFF\x00\x41", 3));

  EXPECT_EQ(exec_folder_write({at("bad.bin"), "ab*d", true}).error().message,
            "Content is not valid base64: Invalid symbol *, offset 2.");
  EXPECT_FALSE(fs::exists(root() / "bad.bin"));
  // Only the file itself lands in the folder: no temporary file is left.
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(root())) ++count;
  EXPECT_EQ(count, 3u);  // new, dangling, b.bin
}

// The write was checked while "sub" was a folder of the shared folder; while
// the card waited it became a link to a folder outside.
TEST_F(FolderTools, AFolderSwappedForALinkAfterTheCheckTakesNoWrite) {
  doskel::testing::TempDir outside;
  fs::create_directories(root() / "sub" / "deeper");
  const FolderTarget checked = at("sub/deeper/new.txt");
  const FolderTarget shallow = at("sub/new.txt");
  fs::remove_all(root() / "sub");
  fs::create_directories(outside.path() / "deeper");
  fs::create_symlink(outside.path(), root() / "sub");
  for (const FolderTarget& target : {checked, shallow}) {
    const auto written = exec_folder_write({target, "x", false});
    ASSERT_FALSE(written.has_value()) << target.path;
    EXPECT_EQ(
        written.error().message,
        "A folder on that path is a link: files are written only into the shared folder's own folders.");
  }
  EXPECT_FALSE(fs::exists(outside.path() / "deeper" / "new.txt"));
  EXPECT_FALSE(fs::exists(outside.path() / "new.txt"));
}

TEST_F(FolderTools, Base64ContentIsStrict) {
  struct Case {
    std::string text;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"aGk=", "hi"},
      {"\n aGk= \r\n", "hi"},
      {"aGk", std::nullopt},
      {"aGl=", std::nullopt},
      {"aG=k", std::nullopt},
      {"aGk==", std::nullopt},
      {"", ""},
      {"aGVsbG8h", "hello!"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64_content(c.text);
    if (c.bytes) {
      EXPECT_EQ(decoded.value_or("<failed>"), *c.bytes) << c.text;
    } else {
      EXPECT_FALSE(decoded.has_value()) << c.text;
    }
  }
}

TEST_F(FolderTools, DeletingRemovesFilesAndLinksButNeverFolders) {
  put(root() / "kept/file.txt", "x");
  fs::create_symlink(root() / "kept/file.txt", root() / "link");
  EXPECT_EQ(exec_folder_delete({at("kept")}).error().message, "Only files can be deleted, not folders.");
  EXPECT_EQ(*exec_folder_delete({at("link")}), (ojson{{"deleted", "Documents/link"}}));
  EXPECT_TRUE(fs::exists(root() / "kept/file.txt"));
  EXPECT_EQ(*exec_folder_delete({at("kept/file.txt")}), (ojson{{"deleted", "Documents/kept/file.txt"}}));
  EXPECT_FALSE(exec_folder_delete({at("kept/file.txt")}).has_value());
}

TEST(FolderEntries, ExtensionFilter) {
  struct Case {
    std::string name;
    bool allowed;
  };
  const Case cases[] = {
      {"a.TXT", true}, {"a.txt.pdf", false}, {"README", false}, {".txt", false}, {"a.", false}};
  for (const auto& c : cases) EXPECT_EQ(extension_allowed(c.name, {"txt"}), c.allowed) << c.name;
  EXPECT_TRUE(extension_allowed("README", {}));
}

}  // namespace
}  // namespace doskel::app::tools::folder_tools_test
