/*
 * Checks the small stepping helpers that walk lists of tool names, JSON items and specs, and the
 * lookup of tool names from connectors. Each stepping call takes a position owned by the caller,
 * advances it and returns the next match or nothing, so a test resets the position before it
 * starts a new walk. Tools and Registry are in-memory connectors that hold just enough to list
 * names and say which connectors are ready.
 */
#include "core/openui/tool_name_steps.hpp"

#include <gtest/gtest.h>

#include <set>

namespace doskel::core {
namespace {

using nlohmann::json;

TEST(ToolNameSteps, WalkNamesAndSpecs) {
  const std::vector<std::string> names = {"render_ui", "read_file", "render_openui", "vfile_list"};
  std::size_t at = 0;
  EXPECT_EQ(next_other_tool_name(names, at), "read_file");
  EXPECT_EQ(next_other_tool_name(names, at), "vfile_list");
  EXPECT_EQ(next_other_tool_name(names, at), std::nullopt);

  EXPECT_FALSE(any_tool_matches_patterns(names, std::nullopt));
  // A pattern without a star must equal the whole name: render does not match render_ui.
  EXPECT_FALSE(any_tool_matches_patterns(names, std::vector<std::string>{"folder_*", "render"}));
  EXPECT_TRUE(any_tool_matches_patterns(names, std::vector<std::string>{"vfile_*"}));

  const json items = {" a ", "b", 3, "c"};
  bool failed = false;
  at = 0;
  EXPECT_EQ(next_json_string_item(items, at, failed), "a");
  EXPECT_EQ(next_json_string_item(items, at, failed), "b");
  // The number 3 stops the walk and sets failed; c after it is not reached, even by calling again.
  EXPECT_EQ(next_json_string_item(items, at, failed), std::nullopt);
  EXPECT_TRUE(failed);
  EXPECT_EQ(next_json_string_item(items, at, failed), std::nullopt);

  // A review's answer keeps the offered tools in the order of the list.
  const std::vector<ToolSpec> specs = {{{}, "a", "", false}, {{}, "b", "", false}, {{}, "c", "", false}};
  const std::vector<std::string> picked = {"c", "a"};
  at = 0;
  // The specs set the order: picked has c before a, yet a comes out first.
  EXPECT_EQ(next_named_tool_spec(specs, at, picked)->name, "a");
  EXPECT_EQ(next_named_tool_spec(specs, at, picked)->name, "c");
  EXPECT_EQ(next_named_tool_spec(specs, at, picked), std::nullopt);
  at = 0;
  EXPECT_EQ(next_unlisted_tool_name(specs, at, picked), "b");
  EXPECT_EQ(next_unlisted_tool_name(specs, at, picked), std::nullopt);

  EXPECT_EQ(said_json({0.25, "maps"}).dump(), R"({"note":"maps","p":0.25})");
  // A missing p becomes null and an empty note stays an empty string, so both keys are present
  // either way.
  EXPECT_EQ(said_json({std::nullopt, ""}).dump(), R"({"note":"","p":null})");
}

// The id doubles as the name. Running a tool just fails, since the test reads tool names only.
struct Tools final : connectors::Connector {
  std::string id;
  std::vector<std::string> tools;
  std::string connector_id() const override { return id; }
  std::string connector_name() const override { return id; }
  std::string connector_guide() const override { return {}; }
  std::string connector_description() const override { return {}; }
  Result<std::string> test_values(const connectors::ConnectorValues&) const override { return std::string(); }
  Result<nlohmann::ordered_json> run_tool_call(const std::string&, const connectors::ConnectorValues&,
                                               const nlohmann::json&) const override {
    return fail("not run");
  }
  std::vector<connectors::ConnectorField> settings_fields() const override { return {}; }
  std::vector<connectors::ConnectorTool> tool_specs() const override {
    std::vector<connectors::ConnectorTool> specs;
    for (const auto& t : tools) specs.push_back({json::object(), t, "", "", connectors::ToolAccess::Read});
    return specs;
  }
};

struct Registry final : connectors::ConnectorRegistry {
  std::vector<std::shared_ptr<const connectors::Connector>> list;
  std::set<std::string> ready;
  std::vector<std::shared_ptr<const connectors::Connector>> all_connectors() const override { return list; }
  Result<connectors::ConnectorValues> connector_values_for_use(
      std::span<const store::ConnectorState>, const connectors::Connector& c) const override {
    // Readiness is decided here alone: load_connector_values succeeds for each connector, so a
    // lookup based on it would let mail_send through.
    if (!ready.contains(c.connector_id())) return fail("not set up");
    return connectors::ConnectorValues{};
  }
  Result<connectors::ConnectorValues> load_connector_values(std::span<const store::ConnectorState>,
                                                            const connectors::Connector&) const override {
    return connectors::ConnectorValues{};
  }
};

TEST(ToolNameSteps, ConnectorToolsOfReadyListedConnectors) {
  Registry registry;
  auto add = [&](std::string id, std::vector<std::string> tools) {
    // The list keeps pointers to const connectors, so the fields are filled before the pointer
    // goes in.
    auto c = std::make_shared<Tools>();
    c->id = std::move(id);
    c->tools = std::move(tools);
    registry.list.push_back(c);
  };
  add("apps", {"apps_list", "apps_get"});
  add("mail", {"mail_send"});
  add("sqlite", {"sqlite_query"});
  registry.ready = {"apps", "sqlite"};
  const std::vector<std::string> ids = {"sqlite", "mail", "apps"};
  // The result follows the registry's order, not that of ids, so apps comes before sqlite; mail is
  // in ids but not ready and adds nothing.
  EXPECT_EQ(connector_tool_names(registry, {}, ids),
            (std::vector<std::string>{"apps_list", "apps_get", "sqlite_query"}));
}

}  // namespace
}  // namespace doskel::core
