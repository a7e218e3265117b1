#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <fstream>
#include <set>

#include "core/layout_file/layout_file.hpp"
#include "core/layout_file/layout_folder.hpp"
#include "temp_dir.hpp"

namespace doskel::core::layout_file {
namespace {

namespace fs = std::filesystem;
using screen::Node;

constexpr const char* kOlderStyle =
    "<div style=\"height:100vh;display:grid;place-items:center;font:600 15px "
    "system-ui,sans-serif;opacity:.45\">";
constexpr const char* kCurrentStyle =
    "<div style=\"position:fixed;inset:0;display:grid;place-items:center;font:600 15px "
    "system-ui,sans-serif;opacity:.45\">";

Node split(std::string direction, std::vector<std::uint32_t> sizes, std::vector<Node> children) {
  return Node{false, 0, std::move(direction), std::move(sizes), std::move(children)};
}

std::string error_of(std::string_view text) {
  auto read = read_layout_file(text);
  return read ? std::string("(read)") : read.error().message;
}

// A readable file of version 2 with `extra` fields spliced in front.
std::string file_with(const std::string& extra) {
  return "{" + extra + R"("name":"N","columns":2,"windows":[["App","<p>a</p>"],{"title":"W1","html":"x"}]})";
}

TEST(LayoutFileReader, RefusalsAnswerTheirTexts) {
  const std::string not_layout(kNotLayoutFile);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", not_layout},
      {"[1,2]", not_layout},
      {file_with(R"("doskel_layout":"2",)"), not_layout},
      {file_with(R"("doskel_layout":2.0,)"), not_layout},
      {file_with(R"("doskel_layout":-1,)"), not_layout},
      {file_with(""), not_layout},
      {file_with(R"("doskel_layout":2,"brisel_layout":2,)"), not_layout},
      {R"({"doskel_layout":2,"columns":2,"windows":[["A","b"]]})", not_layout},
      {R"({"doskel_layout":2,"name":"N","columns":2,"windows":[["A"]]})", not_layout},
      {R"({"doskel_layout":2,"name":"N","columns":2,"windows":[]})", "The layout has no windows."},
      {R"({"doskel_layout":3})",
       "This layout was made by a newer Doskel (layout version 3). Update Doskel to open it."},
      {R"({"brisel_layout":7,"name":5})",
       "This layout was made by a newer Doskel (layout version 7). Update Doskel to open it."},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(error_of(text), expected) << text;

  // UTF-16 text of a valid file.
  std::string utf16 = "\xFF\xFE";
  for (char c : file_with(R"("doskel_layout":2,)")) utf16 += std::string{c, '\0'};
  EXPECT_EQ(error_of(utf16), not_layout);

  std::string many = R"({"doskel_layout":2,"name":"N","columns":2,"windows":[)";
  for (int i = 0; i < 101; ++i) many += std::string(i ? "," : "") + R"(["t","h"])";
  EXPECT_EQ(error_of(many + "]}"), "A layout holds at most 100 windows.");
}

TEST(LayoutFileReader, SizeBoundIsTwentyMebibytes) {
  std::string text = file_with(R"("doskel_layout":1,)");
  text.insert(text.size() - 1, std::string(kMaxLayoutBytes - text.size(), ' '));
  ASSERT_EQ(text.size(), 20'971'520u);
  EXPECT_TRUE(read_layout_file(text).has_value());
  EXPECT_EQ(error_of(text + " "), "The file is larger than 20 MB.");
}

TEST(LayoutFileReader, OlderFilesAndLooseValues) {
  // The older version key, no saved date, no tree, a repeated key.
  auto record = read_layout_file(
      R"({"brisel_layout":0,"name":"a/b ../c","name":"x/y","columns":0,"windows":[["App","p"],["W1","q"]]})");
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(record->name, "x y");
  EXPECT_EQ(record->saved, "");
  EXPECT_EQ(record->screen.columns, 1u);
  EXPECT_EQ(record->screen.tree, split("down", {50, 50}, {Node::leaf(0), Node::leaf(1)}));
  EXPECT_TRUE(record->screen.windows.at(0).shell);

  // Grid from widths and heights; 50 columns become 20.
  record = read_layout_file(R"({"doskel_layout":2,"name":"g","columns":50,"widths":[30,70],"heights":[100],)"
                            R"("windows":[["A","a"],["B","b"]]})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->screen.columns, 20u);
  EXPECT_EQ(record->screen.tree, split("right", {30, 70}, {Node::leaf(0), Node::leaf(1)}));

  // A tree missing window 2 falls back to the grid, and the file opens.
  record = read_layout_file(
      R"({"doskel_layout":2,"name":"t","columns":4,"tree":{"split":"right","sizes":[50,50],"children":[0,1]},)"
      R"("windows":[["A","a"],["B","b"],["C","c"]]})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->screen.tree, split("right", {34, 33, 33}, {Node::leaf(0), Node::leaf(1), Node::leaf(2)}));

  // Window 0 alone.
  record = read_layout_file(R"({"doskel_layout":2,"name":"","columns":3,"windows":[["A","a"]]})");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->name, "Layout");
  EXPECT_EQ(record->screen.tree, Node::leaf(0));
  EXPECT_TRUE(record->screen.windows.empty());
}

TEST(LayoutFileReader, OlderPlaceholderOfItsOwnTitleIsUpgraded) {
  const std::string older = std::string(kOlderStyle) + "Window 1</div>";
  EXPECT_EQ(upgrade_placeholder_html("Window 1", older), std::string(kCurrentStyle) + "Window 1</div>");
  EXPECT_EQ(upgrade_placeholder_html("Window 2", older), older);
  std::string off_by_one = older;
  off_by_one[20] = 'X';
  EXPECT_EQ(upgrade_placeholder_html("Window 1", off_by_one), off_by_one);

  nlohmann::json file = {
      {"doskel_layout", 1},
      {"name", "p"},
      {"columns", 4},
      {"windows", nlohmann::json::array(
                      {nlohmann::json::array({"Window 0", std::string(kOlderStyle) + "Window 0</div>"}),
                       nlohmann::json::array({"Window 1", std::string(kOlderStyle) + "Window 1</div>"})})}};
  auto record = read_layout_file(file.dump());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->app_html, std::string(kCurrentStyle) + "Window 0</div>");
  EXPECT_EQ(record->screen.windows.at(0).html, std::string(kCurrentStyle) + "Window 1</div>");
}

TEST(LayoutFileWriter, WritesTheExactPrettyFormAndReadsBack) {
  LayoutRecord record;
  record.name = "Work";
  record.saved = "2026-01-02";
  record.app_title = "Tasks \"today\"";
  record.app_html = "<p>ä\n</p>";
  record.screen.windows = {{"Notes", "<b>n</b>", true}};
  record.screen.tree = split("right", {60, 40}, {Node::leaf(0), Node::leaf(1)});
  record.screen.columns = 3;
  const std::string text = write_layout_file(record);
  EXPECT_EQ(text,
            "{\n"
            "  \"doskel_layout\": 2,\n"
            "  \"name\": \"Work\",\n"
            "  \"saved\": \"2026-01-02\",\n"
            "  \"columns\": 3,\n"
            "  \"tree\": {\n"
            "    \"split\": \"right\",\n"
            "    \"sizes\": [\n"
            "      60,\n"
            "      40\n"
            "    ],\n"
            "    \"children\": [\n"
            "      0,\n"
            "      1\n"
            "    ]\n"
            "  },\n"
            "  \"windows\": [\n"
            "    {\n"
            "      \"title\": \"Tasks \\\"today\\\"\",\n"
            "      \"html\": \"<p>ä\\n</p>\"\n"
            "    },\n"
            "    {\n"
            "      \"title\": \"Notes\",\n"
            "      \"html\": \"<b>n</b>\"\n"
            "    }\n"
            "  ]\n"
            "}");
  auto back = read_layout_file(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->name, record.name);
  EXPECT_EQ(back->saved, record.saved);
  EXPECT_EQ(back->app_title, record.app_title);
  EXPECT_EQ(back->app_html, record.app_html);
  EXPECT_EQ(back->screen.windows, record.screen.windows);
  EXPECT_EQ(back->screen.tree, record.screen.tree);
  EXPECT_EQ(back->screen.columns, 3u);
}

TEST(LayoutFromTree, EmptyWindowsAsDrawn) {
  auto record = layout_from_tree("D", "2026-01-02", split("down", {50, 50}, {Node::leaf(0), Node::leaf(1)}));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->app_title, "Window 0");
  EXPECT_EQ(record->app_html, std::string(kCurrentStyle) + "Window 0</div>");
  ASSERT_EQ(record->screen.windows.size(), 1u);
  EXPECT_EQ(record->screen.windows[0].title, "Window 1");

  EXPECT_FALSE(layout_from_tree("D", "", split("down", {50, 50}, {Node::leaf(0), Node::leaf(2)})));
  std::vector<Node> leaves;
  std::vector<std::uint32_t> sizes;
  for (std::uint64_t n = 0; n < 101; ++n) leaves.push_back(Node::leaf(n)), sizes.push_back(1);
  auto too_many = layout_from_tree("D", "", split("right", sizes, leaves));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().message, "A screen holds at most 100 windows.");
}

LayoutRecord two_windows(std::string name) {
  return *layout_from_tree(std::move(name), "2026-01-02",
                           split("right", {50, 50}, {Node::leaf(0), Node::leaf(1)}));
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LayoutFolder, TakenNamesFollowThePolicy) {
  doskel::testing::TempDir dir;
  const auto folder = dir / "layouts";
  EXPECT_EQ(*save_layout_file(folder, two_windows("Work"), OnConflict::Ask), "Work");
  const auto first = file_text(folder / "Work.doskel-layout");

  auto other = two_windows("Work");
  other.app_title = "Other";
  EXPECT_EQ(*save_layout_file(folder, other, OnConflict::Ask), std::nullopt);
  EXPECT_EQ(file_text(folder / "Work.doskel-layout"), first);
  EXPECT_EQ(*save_layout_file(folder, other, OnConflict::KeepBoth), "Work 2");
  EXPECT_EQ(*save_layout_file(folder, other, OnConflict::KeepBoth), "Work 3");
  EXPECT_EQ(*save_layout_file(folder, other, OnConflict::Replace), "Work");
  EXPECT_EQ(load_layout_file(folder, "Work")->app_title, "Other");

  EXPECT_EQ(*save_layout_file(folder, two_windows("?!/.."), OnConflict::Ask), "Layout");
  EXPECT_EQ(*save_layout_file(folder, two_windows("a/b"), OnConflict::Ask), "a b");

  // Numbered names near the cap keep their number and end.
  const std::string long_name(60, 'x');
  EXPECT_EQ(*save_layout_file(folder, two_windows(long_name), OnConflict::KeepBoth), long_name);
  EXPECT_EQ(*save_layout_file(folder, two_windows(long_name), OnConflict::KeepBoth),
            std::string(58, 'x') + " 2");
  EXPECT_EQ(*save_layout_file(folder, two_windows(long_name), OnConflict::KeepBoth),
            std::string(58, 'x') + " 3");
}

TEST(LayoutFolder, FailedWriteLeavesTheOldFileWhole) {
  doskel::testing::TempDir dir;
  const auto folder = dir / "layouts";
  ASSERT_TRUE(save_layout_file(folder, two_windows("Work"), OnConflict::Ask));
  const auto before = file_text(folder / "Work.doskel-layout");
  // A file size limit makes the new file's write fail, for root as well.
  ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old_limit;
  ::getrlimit(RLIMIT_FSIZE, &old_limit);
  struct rlimit small = old_limit;
  small.rlim_cur = 64;
  ::setrlimit(RLIMIT_FSIZE, &small);
  auto failed = save_layout_file(folder, two_windows("Work"), OnConflict::Replace);
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().message.starts_with("Could not save the layout: ")) << failed.error().message;
  EXPECT_EQ(file_text(folder / "Work.doskel-layout"), before);
}

TEST(LayoutFolder, DeleteAnswersTheTextAndMissingNamesAreNamed) {
  doskel::testing::TempDir dir;
  const auto folder = dir / "layouts";
  ASSERT_TRUE(save_layout_file(folder, two_windows("Work"), OnConflict::Ask));
  const auto text = file_text(folder / "Work.doskel-layout");
  EXPECT_EQ(*delete_layout_file(folder, "Work"), text);
  EXPECT_FALSE(fs::exists(folder / "Work.doskel-layout"));
  EXPECT_EQ(delete_layout_file(folder, "Work/").error().message, "There is no saved layout called \"Work\".");
  EXPECT_EQ(load_layout_file(folder, "Work").error().message, "There is no saved layout called \"Work\".");

  // A file that is not UTF-8 is never listed nor deleted.
  std::ofstream(folder / "Bad.doskel-layout") << "\xFF\xFE{";
  EXPECT_FALSE(delete_layout_file(folder, "Bad"));
  EXPECT_TRUE(fs::exists(folder / "Bad.doskel-layout"));
  EXPECT_TRUE(list_layout_files(folder).empty());
}

TEST(LayoutFolder, OlderExtensionIsRenamedUnlessTaken) {
  doskel::testing::TempDir dir;
  const auto folder = dir / "layouts";
  fs::create_directories(folder);
  std::ofstream(folder / "Old.brisel-layout") << write_layout_file(two_windows("Old"));
  std::ofstream(folder / "Both.brisel-layout") << "older";
  std::ofstream(folder / "Both.doskel-layout") << write_layout_file(two_windows("Both"));
  EXPECT_EQ(load_layout_file(folder, "Old")->name, "Old");
  EXPECT_TRUE(fs::exists(folder / "Both.brisel-layout"));
  EXPECT_EQ(list_layout_files(folder).size(), 2u);
}

TEST(LayoutFolder, ExamplesAreWrittenOnce) {
  doskel::testing::TempDir dir;
  const auto folder = dir / "layouts";
  seed_example_layouts(folder, "2026-03-04");
  EXPECT_TRUE(fs::exists(folder / ".examples"));
  auto listed = list_layout_files(folder);
  std::set<std::string> names;
  for (const auto& [time, record] : listed) {
    names.insert(record.name);
    EXPECT_EQ(record.saved, "2026-03-04");
  }
  EXPECT_EQ(names, (std::set<std::string>{"Single window", "Two columns", "Work"}));
  EXPECT_EQ(
      load_layout_file(folder, "Work")->screen.tree,
      split("right", {60, 40}, {Node::leaf(0), split("down", {50, 50}, {Node::leaf(1), Node::leaf(2)})}));

  ASSERT_TRUE(delete_layout_file(folder, "Work"));
  seed_example_layouts(folder, "2026-03-05");
  EXPECT_EQ(list_layout_files(folder).size(), 2u);
}

}  // namespace
}  // namespace doskel::core::layout_file
