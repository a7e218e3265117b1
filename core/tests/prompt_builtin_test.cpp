/*
 * Holds the built-in block texts, the shipped recipes, the block catalogue and the tool sections
 * to hand-written tables. block_rows is the central table: text_of fetches a block by its id, and
 * body_of uses the row to find where the body starts. The recipe and catalogue tests build most
 * expectations from the "compact" recipe and kOriginalBases, so a new block or a changed recipe
 * usually means updating the rows, the counts and those lists together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "embedded/prompt_texts.hpp"
#include "core/prompts/block_catalogue.hpp"
#include "core/prompts/builtin_blocks.hpp"
#include "core/prompts/prompt_block.hpp"
#include "core/prompts/recipes.hpp"

namespace doskel::core::prompts {
namespace {

// Describes the exact opening lines of one block. The heading line is rebuilt as hashes, a space
// and the title, so the title keeps its backticks, and the marker is compared with line two
// character by character.
struct BlockRow {
  std::string id;
  int level;  // 0: no heading
  std::string title;
  std::string marker;  // the marker line, empty when none
};

// Ids that also exist with the suffix "-original". The order matters: the catalogue test expects
// the suffixed blocks in exactly this sequence.
const std::vector<std::string> kOriginalBases = {
    "how-to-respond",
    "asking-questions",
    "building-the-interface",
    "doskel-bridge",
    "the-ui-kit",
    "windows",
    "separate-windows",
    "stored-files",
    "presentations",
    "powerpoint",
    "shared-folders",
    "shared-page-data",
    "connectors",
    "email",
    "databases",
    "fixing-errors",
    "fixing-reported-errors",
    "your-tools",
    "themes",
    "design-systems",
};

// The 35 rows written out plus one for each of the 20 original bases give the 55 blocks the tests
// count. The list is built on the first call and needs kOriginalBases to be initialised by then.
const std::vector<BlockRow>& block_rows() {
  static const std::vector<BlockRow> rows = [] {
    std::vector<BlockRow> base = {
        {"asking-questions", 2, "Asking the user a question", ""},
        {"building-the-interface", 1, "Building the interface", ""},
        {"calculators-and-converters", 2, "Calculators and converters", "<!-- mode: auto -->"},
        {"charts-and-dashboards", 2, "Charts and dashboards", "<!-- mode: auto -->"},
        {"chat", 1, "Chat", ""},
        {"citations", 1, "Citations", "<!-- tools: set_citations -->"},
        {"connectors", 1, "Connectors", ""},
        {"databases", 2, "Databases (`sqlite`, `postgres`, `sqlserver`)",
         "<!-- tools: sqlite_*, postgres_*, sqlserver_*, database_exists, convert_datafile_to_db -->"},
        {"design-systems", 1, "Design systems", "<!-- tools: create_design_system, get_design_system -->"},
        {"doskel-bridge", 2, "The `window.doskel` bridge", ""},
        {"email", 2, "Email (`email`)", "<!-- tools: email_* -->"},
        {"fixing-errors", 1, "Fixing errors", ""},
        {"fixing-reported-errors", 2, "Fixing reported errors", ""},
        {"games", 2, "Games", "<!-- mode: auto -->"},
        {"how-to-respond", 1, "How to respond", ""},
        {"intro", 0, "", ""},
        {"invites", 1, "Invite codes", "<!-- tools: invites_* -->"},
        {"learning-and-the-real-world", 2, "Learning and the real world", "<!-- mode: auto -->"},
        {"microphone-and-camera", 2, "Microphone and camera", ""},
        {"more-than-one-window", 1, "More than one window", "<!-- screen: windows -->"},
        {"multiple-windows", 1, "Multiple windows", "<!-- tools: split_ui -->"},
        {"music-and-audio", 2, "Music and audio", "<!-- mode: auto -->"},
        {"openui", 1, "OpenUI apps", "<!-- tools: render_openui -->"},
        {"powerpoint", 2, "PowerPoint files (only when asked for)", "<!-- tools: create_presentation -->"},
        {"presentations", 1, "Presentations", ""},
        {"separate-windows", 1, "Separate windows", ""},
        {"shared-folders", 1, "Shared folders", "<!-- tools: list_folders, folder_* -->"},
        {"shared-page-data", 1, "Shared data", ""},
        {"speech", 2, "Speech: speaking and listening", ""},
        {"stored-files", 1, "Stored files", "<!-- tools: vfile_*, export_pdf, export_png -->"},
        {"the-ui-kit", 2, "The UI kit", ""},
        {"themes", 1, "Themes", "<!-- tools: create_theme -->"},
        {"web-news-and-video", 2, "Web, news and video", "<!-- mode: auto -->"},
        {"windows", 1, "Windows", "<!-- tools: split_ui -->"},
        {"your-tools", 1, "Your tools",
         "<!-- tools: open_url, read_file, write_file, list_dir, http_request, run_command -->"},
    };
    std::vector<BlockRow> all = base;
    // Walks base while adding to all, since growing the vector being walked would invalidate its
    // iterators. A copied row keeps level, title and marker, so "email-original" must open with
    // the same two lines as "email".
    for (const auto& row : base)
      if (std::ranges::find(kOriginalBases, row.id) != kOriginalBases.end())
        all.push_back({row.id + "-original", row.level, row.title, row.marker});
    return all;
  }();
  return rows;
}

// An unknown id gives an empty string, which the first test below catches with its check for
// non-empty text.
std::string text_of(std::string_view id) {
  const auto text = find_block_text(id);
  return text ? std::string(*text) : std::string();
}

// The text below the heading and marker lines.
std::string body_of(const BlockRow& row) {
  std::string text = text_of(row.id);
  // For "email" the heading takes 18 characters and a line feed, so skip is 19; the marker line
  // adds 23 and a line feed, so the body starts at 43. A block of level 0 starts at 0.
  std::size_t skip = row.level ? text.find('\n') + 1 : 0;
  if (!row.marker.empty()) skip = text.find('\n', skip) + 1;
  return text.substr(skip);
}

// The ids in the table are distinct, so equal counts plus a successful lookup of each row prove
// that the table and the built-in ids hold the same set.
TEST(BuiltinBlocks, EveryTextHasItsTabledHeadingMarkerAndFinalNewline) {
  ASSERT_EQ(block_rows().size(), 55u);
  ASSERT_EQ(builtin_block_ids().size(), 55u);
  EXPECT_TRUE(std::ranges::is_sorted(builtin_block_ids()));
  for (const auto& row : block_rows()) {
    SCOPED_TRACE(row.id);
    EXPECT_NE(std::ranges::find(builtin_block_ids(), row.id), builtin_block_ids().end());
    const std::string text = text_of(row.id);
    // ASSERT leaves the whole test, not just this turn of the loop, so a failure here hides the
    // rows after it.
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(text.ends_with("\n"));
    const auto block = parse_prompt_block(text);
    // A text without a heading yields no block, so the loop has to move on before anything
    // dereferences it.
    if (row.level == 0) {
      EXPECT_FALSE(block);
      EXPECT_TRUE(block_headings(text).empty());
      continue;
    }
    ASSERT_TRUE(block);
    EXPECT_EQ(block->level, row.level);
    EXPECT_EQ(block->title, row.title);
    // Compared raw because the parser trims the title: trailing spaces after a heading would pass
    // the title check but fail this one.
    const std::string line1 = text.substr(0, text.find('\n'));
    EXPECT_EQ(line1, std::string(row.level, '#') + " " + row.title);
    if (row.marker.empty()) {
      EXPECT_FALSE(block->marker);
    } else {
      ASSERT_TRUE(block->marker);
      EXPECT_EQ(block->marker, parse_marker_comment(row.marker));
      // The parsed markers could be equal despite different spacing, so line two is also compared
      // as text.
      const std::size_t line2 = text.find('\n') + 1;
      EXPECT_EQ(text.substr(line2, text.find('\n', line2) - line2), row.marker);
    }
    // Only "openui" has headings below its first.
    const auto headings = block_headings(text);
    if (row.id == "openui") {
      EXPECT_GT(headings.size(), 2u);
      for (std::size_t i = 1; i < headings.size(); ++i)
        EXPECT_TRUE(headings[i].level == 2 || headings[i].level == 3);
    } else {
      EXPECT_EQ(headings.size(), 1u);
    }
  }
  // Ids are case-sensitive, and the embedded recipes.toml must not turn up as a block.
  EXPECT_FALSE(find_block_text("Intro"));
  EXPECT_FALSE(find_block_text("recipes"));
}

TEST(BuiltinBlocks, OriginalsDifferFromTheirBaseBelowTheMarker) {
  for (const auto& base : kOriginalBases) {
    SCOPED_TRACE(base);
    const auto row = std::ranges::find(block_rows(), base, &BlockRow::id);
    const auto original = std::ranges::find(block_rows(), base + "-original", &BlockRow::id);
    // Both iterators are dereferenced below, so a missing row has to stop the test here.
    ASSERT_NE(row, block_rows().end());
    ASSERT_NE(original, block_rows().end());
    EXPECT_NE(body_of(*row), body_of(*original));
  }
}

// Collects the ids that contain each token; comparing with a one-element list proves both that the
// block has it and that no other does, the "-original" copies included. Several uses within one
// block count once.
TEST(BuiltinBlocks, PlaceholderAndAccentTokenEachStandInExactlyOneBlock) {
  std::vector<std::string> with_placeholder, with_accent;
  for (const auto& row : block_rows()) {
    const std::string text = text_of(row.id);
    if (text.find("<window_count/>") != std::string::npos) with_placeholder.push_back(row.id);
    if (text.find("getPropertyValue('--qemo-accent')") != std::string::npos) with_accent.push_back(row.id);
    // No other "<name/>" placeholder may appear anywhere.
    for (std::size_t at = text.find("/>"); at != std::string::npos; at = text.find("/>", at + 2)) {
      // Takes the text between the nearest "<" to the left and "/>". For "<window_count/>" at the
      // start of a text, at is 13 and open is 0, which gives the 12 letters of the name. A tag
      // with attributes contains spaces or "=" and is passed over, but a bare "<br/>" would fail
      // the test.
      const std::size_t open = text.rfind('<', at);
      if (open == std::string::npos) continue;
      const std::string name = text.substr(open + 1, at - open - 1);
      // The cast is needed because isalnum is undefined for negative values, which bytes of UTF-8
      // text can have where char is signed.
      if (std::ranges::all_of(
              name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; })) {
        EXPECT_EQ(name, "window_count") << row.id;
      }
    }
  }
  EXPECT_EQ(with_placeholder, std::vector<std::string>{"multiple-windows"});
  EXPECT_EQ(with_accent, std::vector<std::string>{"building-the-interface"});
}

TEST(BuiltinBlocks, HeadingInfoAndHowToRespondTitle) {
  EXPECT_EQ(block_heading_info(text_of("intro")), std::make_pair(std::optional<std::string>(), 0));
  EXPECT_EQ(block_heading_info(text_of("openui")),
            std::make_pair(std::optional<std::string>("OpenUI apps"), 1));
  EXPECT_TRUE(is_how_to_respond_title("How to respond"));
  // The title must match exactly: neither a trailing space nor another case is accepted.
  EXPECT_FALSE(is_how_to_respond_title("How to respond "));
  EXPECT_FALSE(is_how_to_respond_title("how to respond"));
}

// Gives an empty string if the file isn't embedded; the check for a leading "# " then fails before
// any parsing.
std::string shipped_recipes_file() {
  for (const auto& file : embedded::embedded_texts())
    if (file.name == "recipes.toml") return std::string(file.text);
  return {};
}

TEST(Recipes, TheShippedFileHoldsTheSixPromptsInOrder) {
  const std::string shipped = shipped_recipes_file();
  ASSERT_TRUE(shipped.starts_with("# "));
  auto parsed = parse_recipes(shipped, "recipes.toml");
  ASSERT_TRUE(parsed) << parsed.error().message;
  std::vector<std::pair<std::string, std::size_t>> seen;
  for (const auto& recipe : parsed->prompt) seen.emplace_back(recipe.id, recipe.blocks.size());
  // The counts hang together: scholar and openui add one block to the 31 of compact, and
  // multiple-windows drops one.
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"original", 28}, {"compact", 31},          {"scholar", 32},
      {"openui", 32},   {"multiple-windows", 30}, {"chat", 1}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(builtin_recipes().size(), 6u);
  EXPECT_EQ(builtin_recipes()[4].name, "Multiple windows");
  // Ties the parsed file to the built-in list, so a recipe that differs between the two shows up.
  EXPECT_EQ(parsed->prompt[0], builtin_recipes()[0]);

  // The variants of Compact differ from it only where the table says.
  const auto compact = *find_builtin_recipe("compact");
  // Works on a copy, so compact stays unchanged between calls. The new block goes right after
  // "asking-questions", which compact must therefore list, as the position is advanced without a
  // check.
  auto with = [&](std::string_view inserted) {
    auto blocks = compact.blocks;
    blocks.insert(std::ranges::find(blocks, "asking-questions") + 1, std::string(inserted));
    return blocks;
  };
  EXPECT_EQ(find_builtin_recipe("scholar")->blocks, with("citations"));
  EXPECT_EQ(find_builtin_recipe("openui")->blocks, with("openui"));
  // One block is replaced in place and another removed, so the order of the rest must stay as in
  // compact.
  auto multiple = compact.blocks;
  *std::ranges::find(multiple, "windows") = "multiple-windows";
  std::erase(multiple, "more-than-one-window");
  EXPECT_EQ(find_builtin_recipe("multiple-windows")->blocks, multiple);

  // A recipe refers to blocks by id only, so a misspelt or renamed id is caught here.
  for (const auto& recipe : builtin_recipes())
    for (const auto& id : recipe.blocks) EXPECT_TRUE(find_block_text(id)) << recipe.id << ": " << id;
  EXPECT_FALSE(find_builtin_recipe("Compact"));
  EXPECT_TRUE(recipe_lists_block(compact, "intro"));
  EXPECT_FALSE(recipe_lists_block(compact, "chat"));
}

// Each broken text must fail as a whole, with a message that starts with the name passed in. Most
// cases add a single defect to the shipped file, so the valid recipes before it can't rescue the
// result.
TEST(Recipes, BrokenFilesFailNamingTheFile) {
  const std::string shipped = shipped_recipes_file();
  const std::string doubled_key = [&] {
    std::string text = shipped;
    // Puts a second name key into the same table, which TOML forbids.
    text.insert(text.find("name = \"Original\""), "name = \"Again\"\n");
    return text;
  }();
  const std::string cases[] = {
      doubled_key,
      shipped + "\n[[prompt]]\nid = \"x\"\nblocks = []\n",
      shipped + "\n[[prompt]]\nid = \"x\"\nname = \"X\"\n",
      shipped + "\n[[prompt]]\nid = \"x\"\nname = \"X\"\nblocks = [1]\n",
      shipped + "\n[[prompt\n",
      "prompt = 3\n",
  };
  for (const auto& text : cases) {
    const auto parsed = parse_recipes(text, "recipes.toml");
    ASSERT_FALSE(parsed) << text.substr(text.size() - 60);
    EXPECT_TRUE(parsed.error().message.starts_with("recipes.toml")) << parsed.error().message;
  }
  // Unknown keys such as note are accepted, and so is an empty list of blocks, while leaving out
  // blocks altogether is an error.
  const auto extra = parse_recipes("[[prompt]]\nid = \"a\"\nname = \"A\"\nblocks = []\nnote = \"x\"\n", "f");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->prompt.size(), 1u);
}

// The expected order is 31 blocks from compact, 20 originals and the last 4 ids, 55 in all. Since
// each block appears once, a block newly added to compact has to leave the later groups.
TEST(BlockCatalogue, ListsCompactThenTheOriginalsThenTheRest) {
  const auto catalogue = block_catalogue();
  ASSERT_EQ(catalogue.size(), 55u);
  const auto compact = *find_builtin_recipe("compact");
  std::vector<std::string> expected = compact.blocks;
  for (const auto& base : kOriginalBases) expected.push_back(base + "-original");
  for (const char* id : {"citations", "openui", "multiple-windows", "chat"}) expected.emplace_back(id);
  std::vector<std::string> ids;
  for (const auto& info : catalogue) ids.push_back(info.id);
  EXPECT_EQ(ids, expected);

  // Returns a copy of the entry, and the id must exist because the search result is dereferenced
  // unchecked. Binding the copy to a const reference, as done for themes below, keeps it alive to
  // the end of the test.
  const auto at = [&](std::string_view id) { return *std::ranges::find(catalogue, id, &BlockInfo::id); };
  // Recipe ids are listed in the order of the recipes.
  EXPECT_EQ(at("intro").used_by,
            (std::vector<std::string>{"original", "compact", "scholar", "openui", "multiple-windows"}));
  EXPECT_EQ(at("intro").title, std::nullopt);
  EXPECT_EQ(at("intro").level, 0);
  // The multiple-windows recipe is missing here because it swaps this block for its own.
  EXPECT_EQ(at("windows").used_by, (std::vector<std::string>{"compact", "scholar", "openui"}));
  EXPECT_EQ(at("chat").used_by, std::vector<std::string>{"chat"});
  EXPECT_EQ(at("databases").title, "Databases (`sqlite`, `postgres`, `sqlserver`)");
  EXPECT_EQ(at("databases").level, 2);
  // The whole text counts, marker included, in characters.
  const auto& themes = at("themes");
  EXPECT_EQ(themes.text, text_of("themes"));
  EXPECT_LE(themes.chars, themes.text.size());
  // The block's own count leaves out the marker line, so it must be smaller than the catalogue's
  // count.
  EXPECT_GT(themes.chars, parse_prompt_block(themes.text)->chars);
}

// Taken with the tables above, the ten entries are the blocks of compact whose marker lists tools.
// "citations", "openui" and "multiple-windows" list tools too, but stand outside compact and get
// no entry, and neither do the originals.
TEST(ToolSections, TenEntriesInCatalogueOrderWithCutSummaries) {
  const auto sections = tool_sections();
  struct Row {
    std::string id, title;
    std::vector<std::string> tools;
  };
  const std::vector<Row> expected = {
      {"windows", "Windows", {"split_ui"}},
      {"stored-files", "Stored files", {"vfile_*", "export_pdf", "export_png"}},
      {"powerpoint", "PowerPoint files (only when asked for)", {"create_presentation"}},
      {"shared-folders", "Shared folders", {"list_folders", "folder_*"}},
      {"email", "Email (email)", {"email_*"}},
      {"databases",
       "Databases (sqlite, postgres, sqlserver)",
       {"sqlite_*", "postgres_*", "sqlserver_*", "database_exists", "convert_datafile_to_db"}},
      {"your-tools",
       "Your tools",
       {"open_url", "read_file", "write_file", "list_dir", "http_request", "run_command"}},
      {"themes", "Themes", {"create_theme"}},
      {"design-systems", "Design systems", {"create_design_system", "get_design_system"}},
      {"invites", "Invite codes", {"invites_*"}},
  };
  // Guards the indexing below, which would run past the end of a shorter list.
  ASSERT_EQ(sections.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(sections[i].id, expected[i].id);
    // Backticks are removed from titles here, whereas the catalogue keeps them, as "databases"
    // shows.
    EXPECT_EQ(sections[i].title, expected[i].title);
    EXPECT_EQ(sections[i].tools, expected[i].tools);
    EXPECT_EQ(sections[i].summary, block_summary(text_of(expected[i].id)));
    // Requires each first paragraph to be cut, so shortening one of these texts to 300 characters
    // or fewer breaks this check even if the code is unchanged.
    EXPECT_TRUE(sections[i].summary.ends_with("…"));
    EXPECT_EQ(sections[i].summary.find('`'), std::string::npos);
  }
  // Holds only if the result is a view of storage that outlives the call: a vector copied into
  // sections would have a buffer of its own.
  EXPECT_EQ(tool_sections().data(), sections.data());
}

}  // namespace
}  // namespace doskel::core::prompts
