#include "core/connectors/connector_list.hpp"

#include <gtest/gtest.h>

#include "core/library_tools/app_library_connector.hpp"

namespace doskel::core::connectors {
namespace {

using store::ConnectorState;
using store::ConnectorValue;

// A connector with two required fields, and a plug-in hash when given one.
struct FormConnector final : Connector {
  std::optional<std::string> hash;
  std::string connector_id() const override { return "mail"; }
  std::string connector_name() const override { return "Mail"; }
  std::string connector_guide() const override { return ""; }
  std::vector<ConnectorField> settings_fields() const override {
    return {{.key = "host", .label = "Server", .required = true},
            {.key = "port", .label = "Port", .default_value = "993", .required = true},
            {.key = "user", .label = "User name", .required = true}};
  }
  std::vector<ConnectorTool> tool_specs() const override { return {}; }
  std::optional<PluginInfo> plugin_info() const override {
    if (!hash) return std::nullopt;
    PluginInfo info;
    info.hash = *hash;
    return info;
  }
};

ConnectorState saved(std::optional<bool> enabled, std::vector<ConnectorValue> values,
                     std::optional<std::string> approval = std::nullopt) {
  return {"mail", enabled, std::move(values), std::move(approval)};
}

TEST(ConnectorList, UseNeedsAnApprovedSavedTurnedOnAndCompleteConnector) {
  auto plain = std::make_shared<FormConnector>();
  auto plugin = std::make_shared<FormConnector>();
  plugin->hash = "h1";
  const ConnectorList list({plain});
  const std::vector<ConnectorValue> complete{{"host", "imap.example.org", false}, {"user", "ann", false}};
  const std::string tail = " Ask the user to ";
  struct Case {
    const FormConnector* connector;
    std::vector<ConnectorState> states;
    std::string answer;  // empty: usable
  };
  const std::vector<Case> cases{
      {plain.get(),
       {},
       "The Mail connector is not set up. Ask the user to type /connectors to configure it."},
      {plain.get(),
       {saved(false, complete)},
       "The Mail connector is turned off. Ask the user to turn it on with /connectors."},
      // A blank field counts as missing; the port's default fills it.
      {plain.get(),
       {saved(true, {{"host", "  ", false}})},
       "The Mail connector is missing: Server, User name. Ask the user to complete it with /connectors."},
      {plain.get(), {saved(true, complete)}, ""},
      // The later of two states of one id counts.
      {plain.get(),
       {saved(true, complete), saved(false, complete)},
       "The Mail connector is turned off. Ask the user to turn it on with /connectors."},
      {plugin.get(),
       {saved(true, complete)},
       "The Mail connector has not been approved yet. Ask the user to review it with /connectors."},
      {plugin.get(),
       {saved(true, complete, "h0")},
       "The Mail connector has changed since it was approved. Ask the user to review it with /connectors."},
      {plugin.get(), {saved(true, complete, "h1")}, ""},
  };
  for (const Case& c : cases) {
    const auto values = list.connector_values_for_use(c.states, *c.connector);
    EXPECT_EQ(values ? std::string() : values.error().message, c.answer) << c.answer;
  }

  const auto values = list.connector_values_for_use(std::vector{saved(true, complete)}, *plain);
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (ConnectorValues{{"host", "imap.example.org"}, {"port", "993"}, {"user", "ann"}}));
}

TEST(ConnectorList, SecretsStayClosedAndAStoredEmptyValueIsKept) {
  const FormConnector connector;
  const ConnectorList list({});
  const auto values = list.load_connector_values(
      std::vector{saved(true, {{"port", "", false}, {"user", "sealed:abc", true}})}, connector);
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (ConnectorValues{{"port", ""}}));
}

TEST(BuiltinConnectors, TheAppLibraryIsUsableOnceSavedAndReadsAndWritesByDefault) {
  const auto all = builtin_connectors().all_connectors();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0]->connector_id(), "apps");
  EXPECT_FALSE(builtin_connectors().connector_values_for_use({}, *all[0]));
  const auto values = builtin_connectors().connector_values_for_use(
      std::vector<ConnectorState>{{"apps", true, {}, std::nullopt}}, *all[0]);
  ASSERT_TRUE(values);
  EXPECT_EQ(*values, (ConnectorValues{{"access", "Read and write"}}));
}

TEST(AppLibraryConnector, DescribesEachCallForTheApprovalCard) {
  const AppLibraryConnector apps;
  const nlohmann::json id = {{"id", 7}};
  const std::vector<std::tuple<std::string, nlohmann::json, std::string>> cases{
      {"apps_get", id, "Read the HTML of app #7."},
      {"apps_get", {{"id", 7.5}}, "Read the HTML of ."},
      {"apps_list", {}, "Look through the app library."},
      {"apps_diff", id, "Read the history of app #7."},
      {"apps_open", {{"id", 7}, {"window", 2}}, "Show app #7 in window 2."},
      {"apps_open", id, "Show app #7 on screen. It replaces the current app unless multitasking is on."},
      {"apps_save",
       {{"id", 7}, {"html", std::string(1025, 'x')}, {"request", "  Bigger buttons "}},
       "Save new HTML (2 KB) as a new version of app #7.\n\nNote: Bigger buttons"},
      {"apps_save",
       {{"id", 7}, {"html", "x"}, {"request", " "}},
       "Save new HTML (1 KB) as a new version of app #7."},
      {"apps_create",
       {{"title", std::string(130, 't')}, {"html", ""}},
       "Add the app \"" + std::string(120, 't') + "\" (0 KB) to the library."},
      {"apps_restore",
       {{"id", 7}, {"version", "2"}},
       "Bring back version 0 of app #7 as its newest version."},
      {"apps_rename", id, "Use the app library."},
  };
  for (const auto& [tool, args, text] : cases) EXPECT_EQ(apps.describe_call(tool, args), text) << tool;

  EXPECT_TRUE(apps.allowed_without_asking({{"access", "Read only"}}, "apps_save", ToolAccess::Change, id));
  EXPECT_FALSE(apps.allowed_without_asking({}, "apps_save", ToolAccess::Send, id));
}

}  // namespace
}  // namespace doskel::core::connectors
