/*
 * Pins the command table entry by entry and checks how the dispatcher uses it when handlers are
 * added. The first tests read only the table: names, kinds, guards, raw bodies and lookup. The
 * later ones build a dispatcher on a test runtime and show that ordinary handlers must match a
 * table entry, while automation hooks must have a name the table does not hold. Adding, removing
 * or regrouping a command means changing the numbers and name sets here as well.
 */
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/dispatch/command_table.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/register_commands.hpp"
#include "app/state/app_state.hpp"
#include "app/tests/support/command_harness.hpp"

namespace doskel::app {
namespace {

// The figures have to agree with each other: 164 sync and 158 async commands make 322, and so do
// the 68 names listed by guard plus the 254 under Full. A new command changes the total, one kind
// and one guard group.
TEST(CommandTable, HoldsEveryCommandOnceWithItsKindAndGuard) {
  std::set<std::string_view> names;
  std::map<CommandKind, int> kinds;
  std::map<Guard, std::set<std::string_view>> by_guard;
  for (const auto& spec : command_table()) {
    // insert reports false for a name that is already in the set, which is how a duplicate shows
    // up.
    EXPECT_TRUE(names.insert(spec.name).second) << "twice: " << spec.name;
    ++kinds[spec.kind];
    by_guard[spec.guard].insert(spec.name);
    // Compares addresses, not contents: the lookup has to return the table's own entry, so the
    // table must stay in one place between calls.
    EXPECT_EQ(find_command(spec.name), &spec);
  }
  EXPECT_EQ(names.size(), 322u);
  EXPECT_EQ(kinds[CommandKind::Sync], 164);
  EXPECT_EQ(kinds[CommandKind::Async], 158);

  using Names = std::set<std::string_view>;
  EXPECT_EQ(by_guard[Guard::Status], (Names{"get_status", "set_app_mode"}));
  EXPECT_EQ(by_guard[Guard::Token], (Names{"account_usage",
                                           "auth_begin",
                                           "auth_cancel",
                                           "auth_password",
                                           "auth_poll",
                                           "billing_status",
                                           "can_install_update",
                                           "check_confirmation",
                                           "check_invite",
                                           "check_update",
                                           "desktop_widget_theme",
                                           "forgot_password",
                                           "get_avatar",
                                           "install_update",
                                           "note_open_tasks",
                                           "open_link",
                                           "prompts_window_dismiss",
                                           "quit",
                                           "report_error",
                                           "resend_confirmation",
                                           "send_feedback",
                                           "set_avatar",
                                           "set_error_reports",
                                           "set_tray_labels",
                                           "sign_out",
                                           "shown_tasks",
                                           "signin_providers",
                                           "take_notices",
                                           "toggle_fullscreen",
                                           "vault_reset",
                                           "vault_status",
                                           "vault_unlock",
                                           "web_auth_password"}));
  EXPECT_EQ(by_guard[Guard::TokenAndVault],
            (Names{"agree_to_terms", "app_citations", "block_person", "blocked_people", "current_app_public",
                   "current_app_rating", "list_app_ratings", "list_categories", "list_public_apps",
                   "open_public_app", "open_sample", "public_app_thumb", "report_public_app", "terms_state",
                   "tutorial_app"}));
  EXPECT_EQ(by_guard[Guard::DebugWindow], (Names{"debug_backlog", "debug_clear"}));
  EXPECT_EQ(by_guard[Guard::PromptsWindow],
            (Names{"prompts_window_close", "prompts_window_load", "prompts_window_show"}));
  EXPECT_EQ(by_guard[Guard::DesktopWidgetWindow], (Names{"desktop_widget_show_main"}));
  EXPECT_EQ(by_guard[Guard::DesktopWidget],
            (Names{"desktop_widget_call", "desktop_widget_drag", "desktop_widget_load",
                   "desktop_widget_open_in_app", "desktop_widget_pin", "desktop_widget_remove"}));
  EXPECT_EQ(by_guard[Guard::WidgetHello], (Names{"desktop_widget_hello"}));
  EXPECT_EQ(by_guard[Guard::None],
            (Names{"get_session_token", "notify_turn_end", "notify_inbox", "open_menu", "sf_symbol"}));
  // Full is only counted. A command that slips from a listed guard into Full changes this number
  // and also leaves a gap in its former set.
  EXPECT_EQ(by_guard[Guard::Full].size(), 254u);

  Names raw;
  for (const auto& spec : command_table())
    if (spec.raw_body) raw.insert(spec.name);
  // Commands with a raw body get their token from a header instead of the arguments, so a change
  // to this set changes how callers must send it.
  EXPECT_EQ(raw, (Names{"extract_text", "vfile_drop", "vfile_drop_zip"}));
}

// Lookup neither folds case nor trims, and a prefix is no match. The sv suffix matters for the row
// with the trailing NUL: it keeps all 11 characters, where a plain C string would end after
// get_status and be found.
TEST(CommandTable, MatchesNamesExactly) {
  EXPECT_NE(find_command("get_status"), nullptr);
  using namespace std::string_view_literals;
  for (const auto near :
       {"Get_status"sv, "get_status "sv, " get_status"sv, "get_statu"sv, "get_status\0"sv, ""sv})
    EXPECT_EQ(find_command(near), nullptr) << near;
}

TEST(CommandTable, EveryRegisteredHandlerIsACommandOfTheTable) {
  // Declared before the dispatcher, so it is destroyed after it.
  auto runtime = testing::make_test_runtime();
  Dispatcher dispatcher(*runtime);
  register_commands(dispatcher);
  // Refused handlers do not stop the start; their names are only collected. An empty list here is
  // what proves that register_commands agrees with the table in names and kinds.
  EXPECT_TRUE(dispatcher.stray_names().empty());
  EXPECT_TRUE(dispatcher.has_handler("get_session_token"));

  // A handler for an unknown name, or one that disagrees with the table's
  // kind, is refused and remembered.
  EXPECT_FALSE(dispatcher.add("no_such_command", [](CommandContext&) -> CommandResult { return nullptr; }));
  EXPECT_FALSE(dispatcher.add("layout_list", CommandKind::Async,
                              [](const CommandCall&) -> CommandResult { return nullptr; }));
  // Refused names are kept in the order they were offered, whatever the reason for the refusal.
  EXPECT_EQ(dispatcher.stray_names(), (std::vector<std::string>{"no_such_command", "layout_list"}));
  EXPECT_FALSE(dispatcher.has_handler("no_such_command"));
  // The handler registered first stays.
  EXPECT_TRUE(dispatcher.has_handler("layout_list"));
}

}  // namespace
}  // namespace doskel::app

namespace doskel::app {
namespace {

// add_automation applies the opposite rule to add: a name from the table is refused, so a hook can
// never take the place of a real command and get round its guard.
TEST(CommandTable, AutomationHooksLiveOutsideTheTable) {
  auto runtime = testing::make_test_runtime();
  AppState state;
  Dispatcher dispatcher(*runtime);
  dispatcher.register_state(state);
  EXPECT_TRUE(
      dispatcher.add_automation("automation_echo", CommandKind::Sync,
                                [](const CommandCall& call) -> CommandResult { return call.window; }));
  EXPECT_FALSE(dispatcher.add_automation("get_status", CommandKind::Sync,
                                         [](const CommandCall&) -> CommandResult { return nullptr; }));
  // The refused hook must leave nothing behind under the command's name.
  EXPECT_FALSE(dispatcher.has_handler("get_status"));
  // The call carries no token and still reaches the hook, which answers with the label of the
  // calling window.
  EXPECT_EQ(testing::call_and_wait(dispatcher, "automation_echo", nlohmann::json::object(), "debug").value,
            "debug");
}

}  // namespace
}  // namespace doskel::app
