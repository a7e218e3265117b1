/*
 * Exercises the prompt store on disk: an index.json with the default id and the custom names, and
 * a JSON file of parts for each saved prompt. A test plants or creates files in a temporary
 * directory, calls the store, then compares raw bytes where the layout matters and parsed values
 * elsewhere. Built-in prompts have a file only while edited, so several tests check that a file is
 * absent. The later tests convert older Markdown files, and two run threads against one folder to
 * show that imports and index updates do not overlap.
 */
#include "core/prompts/prompt_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/clock.hpp"
#include "core/prompts/builtin_blocks.hpp"
#include "core/prompts/recipes.hpp"
#include "temp_dir.hpp"

namespace doskel::core::prompts {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps line endings as stored, so comparisons are byte for byte. A file that cannot
// be opened reads as an empty string.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent first, since a test may plant a file before the store has made the folder.
// The temporary stream closes at the end of the statement, so the text is on disk when the next
// call reads it.
void write(const fs::path& file, std::string_view text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// With no text of its own, the part stands for the built-in block's text; a part with both members
// set is an edited block.
Part block(std::string id) { return Part{std::move(id), std::nullopt}; }
Part text(std::string value) { return Part{std::nullopt, std::move(value)}; }

// The directory must be declared before the folder path, whose initialiser uses it. The path is
// only computed here, not created, so the first write also covers a missing folder.
class PromptFolder : public ::testing::Test {
 protected:
  doskel::testing::TempDir dir;
  fs::path folder = dir / "prompts";
};

TEST_F(PromptFolder, CreatingWritesTheIndexAndTheStartingBlocksInTheFixedLayout) {
  auto id = create_custom_prompt(folder, " My one ");
  ASSERT_TRUE(id) << id.error();
  // Twelve hexadecimal digits hold 48 bits, the range in which ids are counted on when one is
  // taken.
  EXPECT_TRUE(std::regex_match(*id, std::regex("^p-[0-9a-f]{12}$"))) << *id;
  EXPECT_EQ(read(folder / "index.json"),
            "{\n  \"default\": null,\n  \"prompts\": [\n    {\n      \"id\": \"" + *id +
                "\",\n      \"name\": \"My one\"\n    }\n  ]\n}");
  const std::vector<Part> starting = {block("intro"),
                                      block("how-to-respond"),
                                      block("building-the-interface"),
                                      block("fixing-reported-errors"),
                                      block("your-tools"),
                                      block("themes"),
                                      block("design-systems")};
  EXPECT_EQ(read_custom_prompt(folder, *id), starting);
  // An unset member is left out rather than written as null, so an unedited block has just its
  // "block" key.
  EXPECT_TRUE(read(folder / (*id + ".json"))
                  .starts_with("{\n  \"parts\": [\n    {\n      \"block\": \"intro\"\n    },\n"));
  EXPECT_EQ(prompt_name(folder, *id), "My one");
  EXPECT_EQ(prompt_name(folder, "compact"), "Compact");
}

// The number given is a starting point: 0x0a and 0x0b are taken, so both 0x0a and 0x0c end at
// 0x0c.
TEST_F(PromptFolder, ATakenIdGivesTheNextNumber) {
  Index index;
  index.prompts = {{"p-00000000000a", "a"}, {"p-00000000000b", "b"}};
  EXPECT_EQ(custom_prompt_id(index, 0x0a), "p-00000000000c");
  EXPECT_EQ(custom_prompt_id(index, 0x0c), "p-00000000000c");
  // Just the low 48 bits count: 2^48 + 0x0a starts at 0x0a and moves on to 0x0c like the first
  // call.
  EXPECT_EQ(custom_prompt_id(index, (std::uint64_t{1} << 48) + 0x0a), "p-00000000000c");
  index.prompts = {{"p-ffffffffffff", "last"}};
  // Counting on from the highest id wraps round to zero instead of growing a thirteenth digit.
  EXPECT_EQ(custom_prompt_id(index, 0xffffffffffff), "p-000000000000");
}

TEST_F(PromptFolder, SavingABuiltInPromptUnchangedRemovesItsFile) {
  const auto compact = *find_builtin_recipe("compact");
  const std::string builtin(*builtin_prompt_text("compact"));
  // Three forms count as unchanged: the recipe's own parts, its whole text as one part with white
  // space around it, and an empty list.
  const std::vector<std::vector<Part>> unchanged = {
      recipe_parts(compact), {text("\n\n  " + builtin + "\n \n")}, {}};
  for (const auto& parts : unchanged) {
    // Each round saves a real change first, so there is a file for the unchanged save to remove.
    // Entry 1 of the list is "compact".
    ASSERT_TRUE(write_custom_prompt(folder, "compact", {text("Changed.")}));
    ASSERT_TRUE(fs::exists(folder / "compact.json"));
    EXPECT_TRUE(list_prompts(folder)[1].edited);
    ASSERT_TRUE(write_custom_prompt(folder, "compact", parts));
    EXPECT_FALSE(fs::exists(folder / "compact.json"));
    EXPECT_FALSE(list_prompts(folder)[1].edited);
  }
}

TEST_F(PromptFolder, SavingChecksTheIdAndRefusesAnEmptyCustomPrompt) {
  auto id = add_custom_prompt(folder, "Mine");
  ASSERT_TRUE(id);
  EXPECT_EQ(write_custom_prompt(folder, *id, {}).error(), "A system prompt cannot be empty.");
  // Neither part is missing, but a block edited to nothing and a text of white space leave nothing
  // to send, so the prompt counts as empty. For a built-in prompt an empty list means a reset
  // instead.
  EXPECT_EQ(write_custom_prompt(folder, *id, {Part{"themes", ""}, text(" \n")}).error(),
            "A system prompt cannot be empty.");
  EXPECT_EQ(write_custom_prompt(folder, "p-000000000000", {text("x")}).error(),
            "There is no system prompt \"p-000000000000\".");
  EXPECT_EQ(add_custom_prompt(folder, " \t").error(), "Give the prompt a name.");
  EXPECT_EQ(set_default_prompt(folder, "nope").error(), "There is no system prompt \"nope\".");
  EXPECT_EQ(delete_custom_prompt(folder, "compact").error(), "Built-in prompts cannot be deleted.");
}

TEST_F(PromptFolder, SavedPartsReadBackNormalised) {
  auto id = add_custom_prompt(folder, "Mine");
  ASSERT_TRUE(id);
  const std::string themes(*find_block_text("themes"));
  // One part for each rule: text equal to the block's own collapses to a plain reference, a block
  // with empty text is dropped, an unknown block without text is dropped, and a null member or an
  // extra key is ignored.
  nlohmann::json saved = {{"parts",
                           {{{"block", "themes"}, {"text", themes}},
                            {{"block", "themes"}, {"text", ""}},
                            {{"block", "no-such-block"}},
                            {{"text", "Mine."}, {"block", nullptr}, {"extra", 1}}}}};
  write(folder / (*id + ".json"), saved.dump());
  EXPECT_EQ(read_custom_prompt(folder, *id), (std::vector<Part>{block("themes"), text("Mine.")}));

  // A file whose parts all vanish, or that cannot be read, is passed over.
  write(folder / (*id + ".json"), R"({"parts":[{"block":"themes","text":""}]})");
  EXPECT_EQ(read_custom_prompt(folder, *id), std::nullopt);
  // A repeated key makes the file unreadable. The built-in prompt then falls back to its recipe,
  // and the file stays where it is.
  write(folder / "compact.json", R"({"parts":[{"text":"a","text":"b"}]})");
  EXPECT_EQ(read_custom_prompt(folder, "compact"), recipe_parts(*find_builtin_recipe("compact")));
  EXPECT_TRUE(fs::exists(folder / "compact.json"));
}

// An index with `count` extra keys, the last a repeat of key `repeated`
// unless that is negative.
std::string many_keys(int count, int repeated) {
  std::string text = R"({"default": "p-1")";
  // With 40 and 35 the keys run k0 to k38 and the last is k35 again, with the value 39; with -1
  // they run k0 to k39.
  for (int i = 0; i < count; ++i)
    text +=
        ", \"k" + std::to_string(i == count - 1 && repeated >= 0 ? repeated : i) + "\": " + std::to_string(i);
  return text + "}";
}

// Extra keys, key order and outer white space are accepted, but a missing name, a wrong type, a
// repeated key or trailing text gives an empty index, not the entries read so far. {"default":
// null} is valid and also expects an empty index.
TEST_F(PromptFolder, TheIndexReadsStrictlyAsToShape) {
  struct Case {
    std::string text;
    Index expected;
  };
  const std::vector<Case> cases = {
      {R"( {"prompts": [{"name": "A", "id": "p-1", "x": 2}], "default": "p-1", "more": true} )",
       {"p-1", {{"p-1", "A"}}}},
      {R"({"default": null})", {}},
      {R"({"prompts": [{"id": "p-1"}]})", {}},
      {R"({"prompts": [{"id": "p-1", "name": "A", "name": "B"}]})", {}},
      {R"({"default": "p-1", "default": "p-2"})", {}},
      {R"({"prompts": [{"id": 1, "name": "A"}]})", {}},
      {R"({"prompts": []} x)", {}},
      // Keys are told apart per object: siblings and a nested object may
      // use the same names, and the outer object still sees its own after
      // the inner one closes.
      {R"({"prompts": [{"id": "p-1", "name": "A", "x": {"id": 1}}, {"id": "p-2", "name": "B"}], "default": "p-2"})",
       {"p-2", {{"p-1", "A"}, {"p-2", "B"}}}},
      {R"({"prompts": [{"id": "p-1", "x": {"name": 1}, "name": "A", "id": "p-2"}]})", {}},
      {many_keys(40, -1), {"p-1", {}}},
      {many_keys(40, 35), {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    write(folder / "index.json", c.text);
    EXPECT_EQ(read_prompt_index(folder), c.expected) << c.text;
  }
}

TEST_F(PromptFolder, AnUnreadableIndexIsMovedAsideBeforeItIsReplaced) {
  // The name of the moved file ends in the clock's seconds, so the clock is fixed to make it
  // predictable.
  set_test_clock(1'700'000'000);
  write(folder / "index.json", R"({"prompts": [{"id": "p-1"}]})");
  auto id = add_custom_prompt(folder, "New");
  // Reset before the first ASSERT, which would leave the test early and keep the fixed clock for
  // later tests.
  set_test_clock(std::nullopt);
  ASSERT_TRUE(id);
  EXPECT_EQ(read(folder / "index.json.unreadable-1700000000"), R"({"prompts": [{"id": "p-1"}]})");
  // Nothing is salvaged from the broken index: the new one starts empty and holds just the added
  // prompt.
  ASSERT_EQ(read_prompt_index(folder).prompts.size(), 1u);
  EXPECT_EQ(read_prompt_index(folder).prompts[0].name, "New");
}

TEST_F(PromptFolder, DeletingTheDefaultClearsItAndKeepsMigratedFiles) {
  auto id = create_custom_prompt(folder, "Mine");
  ASSERT_TRUE(id);
  ASSERT_TRUE(set_default_prompt(folder, *id));
  EXPECT_EQ(resolve_default_prompt_id(folder), *id);
  write(folder / (*id + ".md.migrated"), "old");
  ASSERT_TRUE(delete_custom_prompt(folder, *id));
  EXPECT_EQ(read_prompt_index(folder), Index{});
  // Without a default in the index, the choice falls to "compact".
  EXPECT_EQ(resolve_default_prompt_id(folder), "compact");
  EXPECT_FALSE(fs::exists(folder / (*id + ".json")));
  EXPECT_TRUE(fs::exists(folder / (*id + ".md.migrated")));
  // The .md.migrated file left behind must not bring the deleted prompt back into the list.
  EXPECT_EQ(list_prompts(folder).size(), 6u);
  EXPECT_TRUE(list_prompts(folder)[1].is_default);
}

TEST_F(PromptFolder, RenamingChangesTheFirstEntryWithTheIdOnly) {
  Index index;
  index.default_id = "p-000000000001";
  // The same id appears twice on purpose. Comparing the whole index afterwards shows that "Again",
  // "Two" and the default id were left alone.
  index.prompts = {{"p-000000000001", "One"}, {"p-000000000002", "Two"}, {"p-000000000001", "Again"}};
  ASSERT_TRUE(write_prompt_index(folder, index));
  ASSERT_TRUE(rename_custom_prompt(folder, "p-000000000001", "\t New one "));
  index.prompts[0].name = "New one";
  EXPECT_EQ(read_prompt_index(folder), index);

  EXPECT_EQ(rename_custom_prompt(folder, "p-000000000002", " ").error(), "Give the prompt a name.");
  EXPECT_EQ(rename_custom_prompt(folder, "compact", "X").error(), "Built-in prompts cannot be renamed.");
  // An id missing from the index gets the same message as a built-in one.
  EXPECT_EQ(rename_custom_prompt(folder, "p-000000000009", "X").error(),
            "Built-in prompts cannot be renamed.");
  EXPECT_EQ(read_prompt_index(folder), index);
}

TEST_F(PromptFolder, AnOlderMarkdownPromptIsConvertedOnFirstRead) {
  auto id = add_custom_prompt(folder, "Mine");
  ASSERT_TRUE(id);
  // The built-in intro text followed by a section of the user's own, so the conversion has one
  // part to recognise and one to keep as text.
  const std::string markdown = std::string(*find_block_text("intro")) + "# My rules\nBe kind.\n";
  write(folder / (*id + ".md"), markdown);
  const std::vector<Part> expected = {block("intro"), text("# My rules\nBe kind.\n")};
  EXPECT_EQ(read_custom_prompt(folder, *id), expected);
  EXPECT_FALSE(fs::exists(folder / (*id + ".md")));
  EXPECT_EQ(read(folder / (*id + ".md.migrated")), markdown);
  // The .md file is gone by now, so this read depends on what the first one saved. Joining the
  // parts must then give the old Markdown back exactly.
  EXPECT_EQ(read_custom_prompt(folder, *id), expected);
  EXPECT_EQ(custom_prompt_text(folder, *id), markdown);
}

TEST_F(PromptFolder, AnOlderSystemFileUnlikeOriginalBecomesTheDefaultPrompt) {
  write(dir / "system.md", "# Rules\nAlways answer in rhyme.\n");
  EXPECT_EQ(open_system_prompts(folder), folder);
  const Index index = read_prompt_index(folder);
  ASSERT_EQ(index.prompts.size(), 1u);
  EXPECT_EQ(index.prompts[0].name, "My prompt");
  EXPECT_EQ(index.default_id, index.prompts[0].id);
  EXPECT_EQ(custom_prompt_text(folder, index.prompts[0].id), "# Rules\nAlways answer in rhyme.\n");
  EXPECT_FALSE(fs::exists(dir / "system.md"));
  EXPECT_TRUE(fs::exists(dir / "system.md.migrated"));
  // The first call moved system.md aside, so opening again finds nothing to import and adds no
  // second prompt.
  open_system_prompts(folder);
  EXPECT_EQ(read_prompt_index(folder).prompts.size(), 1u);
}

TEST_F(PromptFolder, AnOlderSystemFileEqualToOriginalOrBlankIsOnlyMovedAside) {
  for (const std::string& content :
       {"\n\n" + std::string(*builtin_prompt_text("original")) + "\n\n\n", std::string(" \n\t\n")}) {
    // The second round starts with the first round's system.md.migrated still there, so the move
    // has to replace it for the content check below to hold.
    write(dir / "system.md", content);
    open_system_prompts(folder);
    EXPECT_FALSE(fs::exists(dir / "system.md"));
    EXPECT_EQ(read(dir / "system.md.migrated"), content);
    EXPECT_FALSE(fs::exists(folder));
  }
}

TEST_F(PromptFolder, TwoFirstReadersImportTheSystemFileOnce) {
  write(dir / "system.md", "Be brief.\n");
  // If looking for system.md and importing it were not one exclusive step, both threads could find
  // the file and add a prompt each.
  std::thread first([&] { open_system_prompts(folder); });
  std::thread second([&] { open_system_prompts(folder); });
  first.join();
  second.join();
  EXPECT_EQ(read_prompt_index(folder).prompts.size(), 1u);
}

// Adding reads the index, appends and writes it back. Were two adds to overlap, the later write
// would drop the other's entry and fewer than eight would remain; they could also pick the same
// id.
TEST_F(PromptFolder, ConcurrentAddsLoseNoIndexEntry) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] { ASSERT_TRUE(add_custom_prompt(folder, "P" + std::to_string(i))); });
  for (auto& thread : threads) thread.join();
  const Index index = read_prompt_index(folder);
  ASSERT_EQ(index.prompts.size(), 8u);
  for (std::size_t i = 0; i < index.prompts.size(); ++i)
    for (std::size_t j = i + 1; j < index.prompts.size(); ++j)
      EXPECT_NE(index.prompts[i].id, index.prompts[j].id);
}

TEST(PromptFiles, TextsUseTheStandardEscapesAndNoFinalNewline) {
  const std::vector<Part> parts = {Part{std::nullopt, std::string("q\"\\\b\f\n\r\t\x01\x7f é/")}, Part{}};
  EXPECT_EQ(saved_json(parts),
            "{\n  \"parts\": [\n    {\n      \"text\": \"q\\\"\\\\\\b\\f\\n\\r\\t\\u0001\x7f é/\"\n"
            "    },\n    {}\n  ]\n}");
  EXPECT_EQ(saved_json({}), "{\n  \"parts\": []\n}");
  // Parsing alone does not normalise: the part with neither member survives here, though reading a
  // saved prompt would clean up its parts.
  EXPECT_EQ(parse_saved_json(saved_json(parts)), parts);
}

}  // namespace
}  // namespace doskel::core::prompts
