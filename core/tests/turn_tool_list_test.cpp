/*
 * Checks how the tool list of a turn is put together and when the two grant tools join it.
 * build_turn_tool_list turns the settings in ToolListChoices into a list and a flag for dropped
 * folder tools. offer_grant_tools compares the full list with the offered one, extends the offered
 * one in place and returns the TurnToolSet that later grants work on. Results are compared by
 * name, through spec_names.
 */
#include "core/tools/turn_tool_list.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/tools/tool_catalogue.hpp"
#include "core/tools/turn_tool_grants.hpp"

namespace doskel::core {
namespace {

using Names = std::vector<std::string>;

bool has(const Names& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

// count must not exceed the size, or the start iterator falls before the beginning; zero gives an
// empty list.
Names tail(const Names& names, std::size_t count) { return Names(names.end() - count, names.end()); }

const Names kFolderTools = {"list_folders", "folder_list",  "folder_search",
                            "folder_read",  "folder_write", "folder_delete"};

TEST(TurnToolList, OffersWhatTheSettingsAllow) {
  struct Case {
    const char* what;
    ToolListChoices choices;
    Names present;
    Names absent;
    bool dropped;
  };
  const Names off = {"run_command"};
  // The last two cases differ only in automatic: openui alone swaps render_ui for render_openui,
  // while automatic keeps both. Cases that leave folder_count unset count as having no folders.
  std::vector<Case> cases = {
      {"no folder, run_command off",
       {.turned_off = off},
       {"render_ui"},
       {"run_command", "render_openui"},
       true},
      {"one folder", {.turned_off = off, .folder_count = 1}, kFolderTools, {"run_command"}, false},
      {"nothing off", {.folder_count = 2}, {"run_command"}, {}, false},
      {"render_ui cannot be turned off", {.turned_off = {"render_ui"}}, {"render_ui"}, {}, true},
      {"other letter case turns nothing off", {.turned_off = {"Run_command"}}, {"run_command"}, {}, true},
      {"OpenUI route", {.openui = true}, {"render_openui"}, {"render_ui"}, true},
      {"automatic keeps both render tools",
       {.openui = true, .automatic = true},
       {"render_ui", "render_openui"},
       {},
       true},
  };
  for (Case& c : cases) {
    const ToolList list = build_turn_tool_list(c.choices);
    const Names names = spec_names(list.tools);
    // The two export tools are in the built-in catalogue but stay out of the turn's list under
    // each setting tried here.
    for (const char* never : {"export_pdf", "export_png"}) EXPECT_FALSE(has(names, never)) << c.what;
    for (const auto& name : c.present) EXPECT_TRUE(has(names, name)) << c.what << ": " << name;
    for (const auto& name : c.absent) EXPECT_FALSE(has(names, name)) << c.what << ": " << name;
    if (c.dropped) {
      for (const auto& name : kFolderTools) EXPECT_FALSE(has(names, name)) << c.what << ": " << name;
    }
    EXPECT_EQ(list.folder_tools_dropped, c.dropped) << c.what;
  }
}

TEST(TurnToolList, AppendsInTheFixedOrder) {
  // Designated initialisers must follow the order in which the struct declares its members, which
  // is not the order of the tools in the list.
  ToolListChoices choices{.citations = true,
                          .openui = true,
                          .reference_apps = true,
                          .invites = true,
                          .connector_tools = {ToolSpec{{}, "email_send", "send"}},
                          .folder_count = 1,
                          .automatic = true};
  const Names names = spec_names(build_turn_tool_list(choices).tools);
  // Nine is one each for citations, OpenUI, reference apps and the connector, plus five for
  // invites.
  EXPECT_EQ(tail(names, 9),
            (Names{"set_citations", "render_openui", "read_reference_app", "invites_list", "invites_show",
                   "invites_create", "invites_revoke", "invites_revoke_code", "email_send"}));
}

TEST(OfferGrantTools, OffersTheGrantToolsOnlyWhenSomethingIsHeldBack) {
  const std::vector<ToolSpec> full = {ToolSpec{{}, "render_ui", ""}, ToolSpec{{}, "a", ""},
                                      ToolSpec{{}, "b", ""}};
  struct Case {
    const char* what;
    std::size_t offered_count;  // a prefix of the full set
    Names off;
    Names appended;
    bool grants;
  };
  // With two offered, b is held back. One grant tool left on is enough to make granting possible;
  // with both off, or with b itself off, nothing is appended.
  const Case cases[] = {
      {"nothing held back", 3, {}, {}, false},
      {"one held back", 2, {}, {"request_tools", "find_tools"}, true},
      {"request_tools off", 2, {"request_tools"}, {"find_tools"}, true},
      {"find_tools off", 2, {"find_tools"}, {"request_tools"}, true},
      {"both off", 2, {"find_tools", "request_tools"}, {}, false},
      {"the held-back one is off", 2, {"b"}, {}, false},
  };
  for (const Case& c : cases) {
    // Each case needs its own copy, because offer_grant_tools appends to it.
    std::vector<ToolSpec> offered(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.offered_count));
    const TurnToolSet set = offer_grant_tools(full, offered, c.off, {"## Guide\n"}, {"Guide"});
    EXPECT_EQ(tail(spec_names(offered), c.appended.size()), c.appended) << c.what;
    // When nothing is to be appended, the tail comparison is empty and holds by itself, so the
    // size is what proves it.
    EXPECT_EQ(offered.size(), c.offered_count + c.appended.size()) << c.what;
    EXPECT_EQ(can_grant(set), c.grants) << c.what;
    // The grant tools count as offered too, so offered_names must include what was just appended.
    EXPECT_EQ(set.offered_names, spec_names(offered)) << c.what;
    if (c.grants) {
      EXPECT_EQ(spec_names(set.held_back_specs), Names{"b"}) << c.what;
      EXPECT_EQ(set.sent_sections, Names{"Guide"}) << c.what;
    } else {
      EXPECT_TRUE(set.guide_blocks.empty()) << c.what;
    }
    EXPECT_TRUE(set.granted_names.empty() && set.tool_requests.empty()) << c.what;
  }
}

}  // namespace
}  // namespace doskel::core
