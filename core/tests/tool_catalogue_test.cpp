/*
 * Pins the whole set of tool specs offered to a model: their texts, schemas, order and eager
 * flags. every_spec() joins the separate spec builders into one list, and the tests hold that list
 * against a golden JSON file, the names of the embedded data files and the Anthropic request body.
 * Checks on a single tool go through named(), so they do not depend on where the tool stands in
 * the list.
 */
#include "core/tools/tool_catalogue.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "core/llm/anthropic_messages.hpp"
#include "embedded/tool_texts.hpp"
#include "source_tree.hpp"

namespace doskel::core {
namespace {

using nlohmann::json;

// The order of these appends matters: the golden file test compares entry by entry by index, so a
// new group needs its entries at the same place in the golden file.
std::vector<ToolSpec> every_spec() {
  auto specs = builtin_tool_specs();
  specs.push_back(render_openui_tool_spec());
  specs.push_back(set_citations_tool_spec());
  for (auto& spec : invite_tool_specs()) specs.push_back(std::move(spec));
  specs.push_back(read_reference_app_tool_spec());
  for (auto& spec : tool_request_specs()) specs.push_back(std::move(spec));
  return specs;
}

// Returns a reference into the caller's vector, so that vector must outlive it. An unknown name
// throws, which fails the running test instead of handing back a dummy spec.
const ToolSpec& named(const std::vector<ToolSpec>& specs, std::string_view name) {
  for (const auto& spec : specs)
    if (spec.name == name) return spec;
  throw std::runtime_error("no tool " + std::string(name));
}

TEST(ToolCatalogue, SerialisedSpecsEqualTheGoldenFile) {
  std::ifstream in(doskel::testing::source_dir() + "/core/tests/data/tool_catalogue.json");
  ASSERT_TRUE(in) << "golden file missing";
  const json golden = json::parse(in);
  json actual = json::array();
  for (const auto& spec : every_spec())
    actual.push_back({{"name", spec.name},
                      {"description", spec.description},
                      {"eager_input", spec.eager_input},
                      {"input_schema", spec.input_schema}});
  // The loop below runs over the golden entries only, so without this check surplus specs at the
  // end would go unnoticed.
  ASSERT_EQ(actual.size(), golden.size());
  for (std::size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(actual[i], golden[i]) << golden[i]["name"];
}

TEST(ToolCatalogue, OfferingOrderAndSchemaShapes) {
  const auto builtins = builtin_tool_specs();
  ASSERT_EQ(builtins.size(), 30u);
  // render_ui must stay first: the keep_one_render_tool test takes the front spec's description as
  // that of render_ui.
  EXPECT_EQ(builtins.front().name, "render_ui");
  EXPECT_EQ(builtins.back().name, "run_command");
  EXPECT_EQ(builtins[18].name, "export_pdf");
  EXPECT_EQ(builtins[19].name, "export_png");

  const auto specs = every_spec();
  EXPECT_EQ(named(specs, "list_folders").input_schema.dump(), R"({"properties":{},"type":"object"})");
  for (const char* name : {"split_ui", "vfile_save", "export_pdf", "export_png", "vfile_list",
                           "get_design_system", "invites_list", "invites_create"})
    EXPECT_FALSE(named(specs, name).input_schema.contains("required")) << name;

  // Callers must name an existing tool and key, as operator[] on a const json does not insert a
  // missing one. The result is a copy.
  const auto property = [&](std::string_view tool, const char* key) {
    return named(specs, tool).input_schema["properties"][key];
  };
  EXPECT_TRUE(property("create_theme", "logo_opacity")["minimum"].is_number_float());
  EXPECT_DOUBLE_EQ(property("create_theme", "logo_opacity")["minimum"].get<double>(), 0.1);
  EXPECT_EQ(property("split_ui", "share")["type"], "number");
  EXPECT_EQ(property("export_png", "scale")["type"], "number");
  EXPECT_EQ(property("split_ui", "window")["type"], "integer");
  EXPECT_EQ(property("split_ui", "beside")["type"], "integer");
  EXPECT_EQ(property("create_theme", "radius")["type"], "integer");
  EXPECT_EQ(property("folder_list", "limit")["type"], "integer");
  // Only the logo opacity bound is a fraction.
  for (const auto& spec : specs)
    for (const auto& [key, value] : spec.input_schema["properties"].items())
      for (const char* bound : {"minimum", "maximum"})
        if (value.contains(bound) && key != "logo_opacity") {
          // Tests the stored JSON type, not the value: a bound written as 1.0 would fail here
          // although it equals 1.
          EXPECT_TRUE(value[bound].is_number_integer()) << spec.name << "." << key;
        }

  const auto& citations = named(specs, "set_citations").input_schema;
  EXPECT_EQ(citations["additionalProperties"], false);
  EXPECT_EQ(citations["properties"]["citations"]["items"]["additionalProperties"], false);
  EXPECT_EQ(citations["properties"]["citations"]["minItems"], 1);
  EXPECT_EQ(citations["properties"]["citations"]["items"]["required"], json({"id", "title", "claim"}));

  // The long descriptions keep their paragraph runs of spaces.
  const std::string run17(17, ' ');
  const auto runs = [&](std::string_view tool, const std::string& run) {
    const auto& text = named(specs, tool).description;
    std::size_t count = 0;
    // Counts runs that do not overlap by stepping over each match: with 17 spaces, a gap of 20
    // counts once and one of 34 twice.
    for (auto at = text.find(run); at != std::string::npos; at = text.find(run, at + run.size())) ++count;
    return count;
  };
  EXPECT_EQ(runs("split_ui", run17), 5u);
  EXPECT_EQ(runs("create_presentation", run17), 3u);
  EXPECT_EQ(runs("set_citations", std::string(13, ' ')), 2u);
  EXPECT_NE(named(specs, "create_presentation").description.find("write/writeFile)." + run17 + "Essentials"),
            std::string::npos);
  EXPECT_NE(named(specs, "set_citations").description.find("library." + std::string(13, ' ') + "Call it"),
            std::string::npos);
}

// A data file no offering names would never reach the model: each file is a
// listed tool's description or schema, and each listed tool has both.
TEST(ToolCatalogue, EveryDataFileBelongsToAnOfferedTool) {
  // offering.json is the one file tied to no single tool; list_folders, for instance, must bring
  // both list_folders.md and list_folders.json.
  std::set<std::string> expected{"offering.json"};
  for (const auto& spec : every_spec()) {
    expected.insert(spec.name + ".md");
    expected.insert(spec.name + ".json");
  }
  std::set<std::string> embedded;
  for (const auto& file : tool_data::embedded::embedded_texts()) embedded.emplace(file.name);
  EXPECT_EQ(embedded, expected);
}

TEST(ToolCatalogue, AnthropicBodyMarksExactlyTheEagerTools) {
  const auto specs = every_spec();
  llm::ModelEndpoint endpoint;
  endpoint.provider = *llm::parse_provider("anthropic");
  endpoint.base_url = "https://x.test";
  endpoint.model = "claude-x";
  const json body = llm::anthropic_request_body(endpoint, {"", {}, specs, 100, false}, false);
  std::set<std::string> eager;
  for (const auto& tool : body["tools"]) {
    ASSERT_TRUE(tool.contains("input_schema"));
    // A tool that is not eager must lack the key altogether; a key set to false would fail the
    // check below.
    if (tool.contains("eager_input_streaming")) {
      EXPECT_EQ(tool["eager_input_streaming"], true);
      eager.insert(tool["name"].get<std::string>());
    }
  }
  EXPECT_EQ(body["tools"].size(), specs.size());
  EXPECT_EQ(eager, (std::set<std::string>{"render_ui", "split_ui", "write_file", "folder_write", "vfile_save",
                                          "create_presentation", "render_openui"}));
}

}  // namespace
}  // namespace doskel::core
