/*
 * Checks how a system prompt is finished: placeholder values are worked out from a context, put
 * into the composed text one name after another, and followed by the environment, language, theme
 * and design system sections where they apply. The result also carries sizes, a fingerprint of the
 * parts and the list of sections left out. Values depend on process-wide state, namely HOME, the
 * test clock and the test time zone, which the fixture sets or resets around each test. Most
 * checks go through a helper that fills in neutral arguments.
 */
#include "core/prompts/prompt_sections.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <map>
#include <regex>

#include "base/clock.hpp"
#include "base/text/utf8.hpp"
#include "core/prompts/builtin_blocks.hpp"
#include "core/prompts/recipes.hpp"

namespace doskel::core::prompts {
namespace {

// For lookup by name only. The values themselves are an ordered sequence, and that order affects
// filling, so tests of order use the sequence directly.
std::map<std::string, std::string> as_map(const PlaceholderValues& values) {
  return {values.begin(), values.end()};
}

// Calls the real function with no folders and no connectors. English is the default language
// because it adds no section, so the text ends after the environment unless a theme or design
// system is given.
FinishedPrompt finish(const std::string& composed, const PlaceholderValues& values = {},
                      std::string_view design_system = "", std::string_view theme = "",
                      std::string_view language = "en", std::span<const Part> parts = {}) {
  return fill_prompt_placeholders({}, "", design_system, theme, language, "the request", parts,
                                  ComposedPrompt{composed, {}}, false, values);
}

// The composed prompt as filled, before the appended sections.
std::string filled(const std::string& composed, const PlaceholderValues& values) {
  // The environment section follows the prompt after a blank line, so its heading marks the cut.
  const std::string text = finish(composed, values).text;
  return text.substr(0, text.find("\n\n# Environment\n"));
}

class PromptSections : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied before setenv, which may invalidate the pointer that getenv returned.
    if (const char* home = std::getenv("HOME")) saved_home_ = home;
    setenv("HOME", "/home/tester", 1);
  }
  // Runs after a failed ASSERT too, so a fixed clock or zone does not reach the next test.
  void TearDown() override {
    set_test_clock(std::nullopt);
    set_test_time_zone(std::nullopt);
    if (saved_home_) setenv("HOME", saved_home_->c_str(), 1);
  }
  std::optional<std::string> saved_home_;
};

TEST_F(PromptSections, OnlyExactPlaceholderFormsAreFilled) {
  // Names are filled one after another in this order. "<first/>" becomes "<second/>", whose turn
  // is still to come, so it ends as "2"; "<third/>" becomes "<date/>" after the date's turn has
  // passed and stays so.
  const PlaceholderValues values = {
      {"date", "2026-03-07"}, {"first", "<second/>"}, {"second", "2"}, {"third", "<date/>"}};
  struct Case {
    std::string composed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"<date/> and <date />", "2026-03-07 and 2026-03-07"},
      {"<Date/> <date  /> <date/ > <unknown/>", "<Date/> <date  /> <date/ > <unknown/>"},
      {"<first/>", "2"},        // a later placeholder inside an inserted value
      {"<third/>", "<date/>"},  // an earlier one is not

      {"no placeholders", "no placeholders"},
  };
  for (const auto& c : cases) EXPECT_EQ(filled(c.composed, values), c.expected) << c.composed;
}

TEST_F(PromptSections, PlaceholderValuesInTheirFixedOrder) {
  PlaceholderContext context;
  context.folders = {{"Docs", "/d"}, {"Music", "/m"}};
  // A theme of white space counts as none.
  context.theme = "  ";
  context.language = "de-formal";
  context.tools = {"render_ui", "run_command"};
  context.window_count = 3;
  const PlaceholderValues values = prompt_placeholder_values(context);
  std::vector<std::string> names;
  for (const auto& [name, value] : values) names.push_back(name);
  // The order is part of the contract, since a value may itself contain the placeholder of a later
  // name.
  EXPECT_EQ(names, (std::vector<std::string>{"now", "date", "time", "weekday", "timezone", "window_count",
                                             "language", "theme", "model", "os", "shell", "home", "folders",
                                             "tools"}));
  const auto map = as_map(values);
  EXPECT_EQ(map.at("window_count"), "3");
  EXPECT_EQ(map.at("language"), "German (formal: address the user as \"Sie\")");
  EXPECT_EQ(map.at("theme"), "none");
  EXPECT_EQ(map.at("model"), "");
  EXPECT_EQ(map.at("os"), "linux");
  EXPECT_EQ(map.at("shell"), "sh");
  EXPECT_EQ(map.at("home"), "/home/tester");
  EXPECT_EQ(map.at("folders"), "Docs, Music");
  EXPECT_EQ(map.at("tools"), "render_ui, run_command");
  // Empty lists give the word "none", so a sentence around the placeholder still reads properly.
  EXPECT_EQ(as_map(prompt_placeholder_values({})).at("folders"), "none");
  EXPECT_EQ(as_map(prompt_placeholder_values({})).at("tools"), "none");
}

TEST_F(PromptSections, LanguagesOutsideTheTableOrEnglishGetNoSection) {
  struct Case {
    std::string code;
    std::string placeholder;
    bool section;
  };
  // Codes are matched with their case: "DE" is not in the table, so the placeholder shows the code
  // itself and there is no section. English is in the table but needs no instruction.
  for (const Case& c : std::vector<Case>{{"en", "English", false},
                                         {"DE", "DE", false},
                                         {"", "", false},
                                         {"fr", "French (France: address the user as \"vous\")", true}}) {
    PlaceholderContext context;
    context.language = c.code;
    EXPECT_EQ(as_map(prompt_placeholder_values(context)).at("language"), c.placeholder) << c.code;
    EXPECT_EQ(!compose_language_section(c.code).empty(), c.section) << c.code;
  }
  EXPECT_TRUE(
      compose_language_section("fr").starts_with("# Language\nThe user's interface language is French "
                                                 "(France: address the user as \"vous\") (fr). Always "
                                                 "reply in French (France: address the user as \"vous\")"));
}

TEST_F(PromptSections, LocalValuesFollowTheTimeZoneAndTheEnvironmentUsesUtc) {
  set_test_time_zone("America/New_York");
  // 04:30 UTC is 23:30 of the day before in New York, five hours behind, so the local date,
  // weekday and even year differ from the UTC ones.
  set_test_clock(1'735'705'800);  // 2025-01-01 04:30 UTC
  const char* old_locale = std::setlocale(LC_ALL, nullptr);
  // Copied, because a later setlocale call may overwrite the string it points to.
  const std::string saved_locale = old_locale ? old_locale : "C";
  // The weekday must stay English under a German locale. Where that locale is missing the call
  // changes nothing and the check still holds.
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // when installed
  const auto values = as_map(prompt_placeholder_values({}));
  std::setlocale(LC_ALL, saved_locale.c_str());
  EXPECT_EQ(values.at("now"), "2024-12-31 23:30");
  EXPECT_EQ(values.at("date"), "2024-12-31");
  EXPECT_EQ(values.at("time"), "23:30");
  EXPECT_EQ(values.at("weekday"), "Tuesday");
  EXPECT_EQ(values.at("timezone"), "UTC-05:00");
  EXPECT_EQ(format_today_date(), "2025-01-01");
  EXPECT_NE(compose_environment_section({}, "").find("- Today's date (UTC): 2025-01-01\n"),
            std::string::npos);

  // A zone with a half-hour offset shows that the minutes are not dropped.
  set_test_time_zone("Asia/Kolkata");
  EXPECT_EQ(as_map(prompt_placeholder_values({})).at("timezone"), "UTC+05:30");
  set_test_time_zone("UTC");
  EXPECT_EQ(as_map(prompt_placeholder_values({})).at("timezone"), "UTC+00:00");
  // Five seconds before the epoch gives the epoch's own day, not 1969-12-31.
  set_test_clock(-5);
  EXPECT_EQ(format_today_date(), "1970-01-01");
}

TEST_F(PromptSections, TheFinishedTextHasItsSectionsInOrder) {
  set_test_clock(1'735'705'800);
  const std::vector<store::Folder> folders = {{"Docs", "/home/tester/Docs"}};
  // The arguments carry untidy edges on purpose: newlines after the prompt, spaces around the
  // theme, and a design system ending in blank lines. Each is trimmed in the result.
  const FinishedPrompt finished = fill_prompt_placeholders(
      folders, "- email (Email): Mail.\n  Tools: email_send\n", "# Brand\nbody\n## Colours\n #no\n\n",
      " Dark ", "fr", "req", {}, ComposedPrompt{"Prompt <os/>.\n\n\n", {"Kept"}}, true, {{"os", "linux"}});
  const std::string expected_start =
      "Prompt linux.\n\n"
      "# Environment\n"
      "- Operating system: linux\n"
      "- Home directory: /home/tester\n"
      "- Shell used by run_command: sh\n"
      "- Today's date (UTC): 2025-01-01\n"
      "- Shared folders (use these names with the folder tools):\n"
      "  - Docs: /home/tester/Docs\n"
      "- Connectors (see the Connectors section; use their tools and never ask for credentials):\n"
      "  - email (Email): Mail.\n"
      "    Tools: email_send\n"
      "\n# Language\n";
  EXPECT_TRUE(finished.text.starts_with(expected_start)) << finished.text;
  const std::size_t theme = finished.text.find(".\n\n# Current theme\n");
  ASSERT_NE(theme, std::string::npos);
  EXPECT_NE(finished.text.find("\n\nDark\n\n", theme), std::string::npos);
  // Comparing positions alone would pass if the heading were missing, since npos is greater than
  // any position; the separate npos check closes that gap.
  const std::size_t design = finished.text.find("\n\n\n# The user's design system\n\nNew apps follow");
  EXPECT_GT(design, theme);
  EXPECT_NE(design, std::string::npos);
  // Headings of the design system go one level down to sit below the section's own: "# Brand"
  // becomes "## Brand". " #no" starts with a space, so it is not taken as a heading.
  EXPECT_TRUE(finished.text.ends_with("\n\n## Brand\nbody\n### Colours\n #no")) << finished.text;
  EXPECT_EQ(finished.prompt, "req");
  EXPECT_EQ(finished.sections, std::vector<std::string>{"Kept"});
  EXPECT_TRUE(finished.automatic);
  // Counts the composed text with its three trailing newlines: 13 + 3 = 16, although the finished
  // text drops them.
  EXPECT_EQ(finished.composed_chars, 16u);

  const std::string bare = finish("Hi").text;
  EXPECT_NE(bare.find("- Shared folders: none configured (the folder tools are unavailable)\n"),
            std::string::npos);
  EXPECT_EQ(bare.find("Connectors"), std::string::npos);
  EXPECT_TRUE(bare.ends_with("- Shared folders: none configured (the folder tools are unavailable)\n"));
}

TEST_F(PromptSections, TheShortThemeNoteOnlyWhenTheInterfaceBlockExplainsTheTokens) {
  const std::string short_note =
      "The values above are for your reference only; style with the `--qemo-*` tokens as described in "
      "Building "
      "the interface.\n";
  // No parts are passed, so the choice of note has to come from the composed text containing the
  // block.
  const std::string with_block =
      finish(std::string(*find_block_text("building-the-interface")), {}, "", "Dark").text;
  EXPECT_TRUE(with_block.ends_with(short_note));
  const std::string without = finish("Hi", {}, "", "Dark").text;
  EXPECT_FALSE(without.ends_with(short_note));
  EXPECT_NE(without.find("doskel-theme"), std::string::npos);
  EXPECT_EQ(finish("Hi", {}, "", " \n").text.find("# Current theme"), std::string::npos);
}

// The fingerprint depends on the text the parts stand for and on their order. A block reference
// and the same text written out agree, and the composed text ("x" or "y") plays no role.
TEST_F(PromptSections, TheFingerprintAndSizesCoverTheParts) {
  const std::vector<Part> parts = {{std::nullopt, "é"}, {"themes", std::nullopt}};
  const std::vector<Part> same = {{std::nullopt, "é"},
                                  {std::nullopt, std::string(*find_block_text("themes"))}};
  const std::vector<Part> reordered = {parts[1], parts[0]};
  const FinishedPrompt a = finish("x", {}, "", "", "en", parts);
  EXPECT_TRUE(std::regex_match(a.fingerprint, std::regex("^[0-9a-f]{16}$"))) << a.fingerprint;
  EXPECT_EQ(finish("y", {}, "", "", "en", same).fingerprint, a.fingerprint);
  EXPECT_NE(finish("x", {}, "", "", "en", reordered).fingerprint, a.fingerprint);
  // Counts code points: "é" adds 1, though it takes two bytes in UTF-8.
  EXPECT_EQ(a.source_chars, 1 + utf8_length(*find_block_text("themes")));
}

TEST_F(PromptSections, LeftOutListsTheMarkedPartsNotKept) {
  const Recipe compact = *find_builtin_recipe("compact");
  const std::vector<Part> parts = recipe_parts(compact);
  const FinishedPrompt finished = fill_prompt_placeholders(
      {}, "", "", "", "en", "", parts, ComposedPrompt{"x", {"Themes", "Design systems"}}, false, {});
  std::vector<std::string> titles;
  for (const PromptBlock& block : finished.left_out) titles.push_back(block.title);
  // Without this the loop below would pass on an empty list.
  EXPECT_FALSE(titles.empty());
  for (const std::string& title : titles) {
    EXPECT_NE(title, "Themes");
    EXPECT_NE(title, "Design systems");
    EXPECT_NE(title, "Building the interface");  // no marker
  }
  EXPECT_NE(std::ranges::find(titles, "Email (`email`)"), titles.end());
}

TEST_F(PromptSections, TheSmallAssistantPrompt) {
  const std::string fallback = compose_small_assistant_prompt(std::nullopt, "en");
  EXPECT_EQ(utf8_length(fallback), 88u);
  // A blank prompt counts as none, and an unknown language code adds no section, so this equals
  // the plain fallback.
  EXPECT_EQ(compose_small_assistant_prompt(" \n", "xx"), fallback);
  EXPECT_EQ(compose_small_assistant_prompt("  Be brief. ", "DE"), "Be brief.");
  // A language with a section is appended after a blank line.
  EXPECT_EQ(compose_small_assistant_prompt(std::nullopt, "fr"),
            fallback + "\n\n" + compose_language_section("fr"));
}

}  // namespace
}  // namespace doskel::core::prompts
