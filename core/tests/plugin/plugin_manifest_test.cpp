// Compiling "connector.toml": the records a file becomes, the strict
// reader's messages, and the first broken rule's text for each kind of
// mistake an author makes.
#include <gtest/gtest.h>

#include "core/connectors/plugin/compile.hpp"

namespace doskel::core::connectors::plugin {
namespace {

using nlohmann::json;

// The smallest file that compiles; `head` is placed before the first tool
// and `tool` inside it.
std::string manifest(const std::string& head = "", const std::string& tool = "",
                     const std::string& http = "[tools.http]\nurl = \"https://api.wx.test/f\"\n") {
  return "id = \"wx\"\nname = \"Weather\"\ndescription = \"Forecasts.\"\nguide = \"Use it.\"\n"
         "allowed_hosts = [\"api.wx.test\"]\n" +
         head + "\n[[tools]]\nname = \"forecast\"\ntitle = \"Forecast\"\ndescription = \"Gets it.\"\n" +
         tool + "\n" + http;
}

Result<PluginConnector> compile(const std::string& text) {
  return compile_plugin_manifest(text, "h4sh", PluginSource::User, "/c/wx/connector.toml");
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(PluginManifest, TheSmallestFileCompilesWithItsDefaults) {
  auto connector = compile(manifest());
  ASSERT_TRUE(connector) << connector.error();
  EXPECT_EQ(connector->id, "wx");
  EXPECT_TRUE(connector->fields.empty());
  EXPECT_FALSE(connector->test);
  ASSERT_EQ(connector->tools.size(), 1u);
  const PluginTool& tool = connector->tools[0];
  EXPECT_EQ(tool.tool.name, "wx_forecast");
  EXPECT_EQ(tool.tool.access, ToolAccess::Read);
  EXPECT_EQ(tool.request.method, "GET");
  EXPECT_EQ(tool.tool.input_schema.dump(),
            R"({"additionalProperties":false,"properties":{},"required":[],"type":"object"})");
  EXPECT_EQ(connector->info.source, "user");
  EXPECT_EQ(connector->info.hash, "h4sh");
  EXPECT_EQ(connector->info.path, "/c/wx/connector.toml");
  EXPECT_EQ(connector->info.command, "");
}

TEST(PluginManifest, CompilesFieldsParamsSchemasAndTheTest) {
  const std::string text = R"(id = "wx"
name = "Weather"
description = "Forecasts."
version = "1.2"
publisher = "Wx Ltd"
guide = """Use it.
	Twice."""
allowed_hosts = [" API.wx.test ", "*.wx.test", "api.wx.test"]

[[tools]]
name = "forecast"
title = "Forecast"
description = "Gets it."
access = "change"
params = [["zip", "string", "", true, ["a", "b"]], { name = "days", type = "integer", description = "How many" }]
http = ["post", "{{base_url}}/f/{{args.zip}}", { days = "{{args.days}}" }, { Authorization = "Bearer {{api_key}}" }, { n = "{{args.days}}" }]

[[fields]]
key = "base_url"
label = "Server"
default = "https://api.wx.test"
placeholder = "https://..."
help = "Where it runs"

[[fields]]
key = "api_key"
label = "Key"
kind = "password"
required = true

[test]
url = "{{base_url}}/ping"
)";
  auto connector = compile(text);
  ASSERT_TRUE(connector) << connector.error();
  EXPECT_EQ(connector->allowed_hosts, (std::vector<std::string>{"api.wx.test", "*.wx.test", "api.wx.test"}));
  EXPECT_EQ(connector->info.hosts, connector->allowed_hosts);
  EXPECT_EQ(connector->info.publisher, "Wx Ltd");
  ASSERT_EQ(connector->fields.size(), 2u);
  EXPECT_EQ(connector->fields[0].field.placeholder, "https://...");
  EXPECT_EQ(connector->fields[1].field.kind, FieldKind::Password);
  EXPECT_TRUE(connector->fields[1].field.required);
  const PluginTool& tool = connector->tools[0];
  EXPECT_EQ(tool.request.method, "POST");
  EXPECT_EQ(tool.tool.access, ToolAccess::Change);
  EXPECT_EQ(
      tool.tool.input_schema.dump(),
      R"({"additionalProperties":false,"properties":{"days":{"description":"How many","type":"integer"},)"
      R"("zip":{"description":"","enum":["a","b"],"type":"string"}},"required":["zip"],"type":"object"})");
  ASSERT_EQ(tool.params.size(), 2u);
  EXPECT_EQ(tool.params[1].type, ParamType::Integer);
  EXPECT_TRUE(connector->test);
}

TEST(PluginManifest, TheReaderRefusesUnknownMissingAndMistypedKeys) {
  const std::string top_keys =
      "expected one of `id`, `name`, `description`, `version`, `publisher`, `guide`, `allowed_hosts`, "
      "`fields`, "
      "`tools`, `test`";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replaced(manifest(), "guide = \"Use it.\"\n", ""), "connector.toml: missing field `guide`"},
      {"Id = \"x\"\n" + manifest(), "connector.toml: unknown field `Id`, " + top_keys},
      {replaced(manifest(), "url = ", "timeout = 5\nurl = "),
       "connector.toml: unknown field `timeout`, expected one of `method`, `url`, `query`, `headers`, "
       "`body`, "
       "`body_format`, `result_path`"},
      {replaced(manifest(), "name = \"Weather\"", "name = 5"),
       "connector.toml: invalid type: integer `5`, expected a string"},
      {replaced(manifest(), "name = \"Weather\"", "name = 1979-05-27"),
       "connector.toml: invalid type: date `1979-05-27`, expected a string"},
      {manifest("", "[tools.http.query]\nn = 1\n"),
       "connector.toml: invalid type: integer `1`, expected a string"},
      {manifest("", "http = \"https://x\"", ""),
       "connector.toml: invalid type: string \"https://x\", expected a table"},
      {manifest("fields = [[\"k\"]]"), "connector.toml: missing field `label`"},
      {manifest("fields = [[\"k\", \"K\", \"text\", false, \"\", \"\", \"\", [], 9]]"),
       "connector.toml: invalid length 9, expected at most 8 values"},
      {manifest("fields = [{ key = \"k\", label = \"K\", required = \"yes\" }]"),
       "connector.toml: invalid type: string \"yes\", expected a boolean"},
  };
  for (const auto& [text, message] : cases) {
    auto connector = compile(text);
    ASSERT_FALSE(connector) << message;
    EXPECT_EQ(connector.error().message, message);
  }
  // A syntax error keeps the prefix and leaves out where it happened.
  auto broken = compile("id = \n");
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message.starts_with("connector.toml: ")) << broken.error();
  EXPECT_EQ(broken.error().message.find("line"), std::string::npos) << broken.error();
  auto twice = compile("id = \"a\"\n" + manifest());
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message.starts_with("connector.toml: ")) << twice.error();
}

TEST(PluginManifest, AKeyOfFiftyThousandPartsIsRefusedBeforeParsing) {
  std::string key = "a";
  for (int i = 0; i < 50000; ++i) key += ".a";
  auto connector = compile(manifest() + key + " = 1\n");
  ASSERT_FALSE(connector);
  EXPECT_EQ(connector.error().message, "connector.toml: a line holds a key of too many parts");
}

TEST(PluginManifest, AnswersTheFirstBrokenRule) {
  const std::string id_text =
      "id must be 2 to 24 lowercase letters and digits, starting with a letter (no underscores).";
  const auto with = [](const std::string& from, const std::string& to) {
    return replaced(manifest(), from, to);
  };
  const auto tools = [](int n) {
    std::string text;
    for (int i = 0; i < n; ++i)
      text += "[[tools]]\nname = \"t" + std::to_string(i) +
              "\"\ntitle = \"T\"\ndescription = \"D\"\nhttp = { url = \"https://x\" }\n";
    return text;
  };
  const auto fields = [](int n) {
    std::string text = "fields = [";
    for (int i = 0; i < n; ++i) text += "{ key = \"f" + std::to_string(i) + "\", label = \"F\" },";
    return text + "]";
  };
  const std::string head = "id = \"wx\"\nname = \"W\"\ndescription = \"D\"\nguide = \"G\"\n";
  const std::string name40(40, 'n');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {with("id = \"wx\"", "id = \"a\""), id_text},
      {with("id = \"wx\"", "id = \"" + std::string(25, 'a') + "\""), id_text},
      {with("id = \"wx\"", "id = \"my_api\""), id_text},
      {with("id = \"wx\"", "id = \"1abc\""), id_text},
      {with("id = \"wx\"", "id = \"Api\""), id_text},
      {with("name = \"Weather\"", "name = \"" + std::string(41, 'n') + "\""),
       "name is longer than 40 characters."},
      {with("name = \"Weather\"", "name = \"   \""), "name is empty."},
      {with("Forecasts.", "Fore\\ncasts."), "description has control characters."},
      {with("Forecasts.", "Fore\\rcasts."), "description has control characters."},
      {with("Use it.", "Use\\rit."), "guide has control characters."},
      {with("description = \"Forecasts.\"", "description = \"D\"\nversion = \" \""), "version is empty."},
      {head + "allowed_hosts = []\ntools = []\n",
       "allowed_hosts must list the hosts the connector may call."},
      {head + "allowed_hosts = [\"x.test\", \"*.test\"]\ntools = []\n",
       "`*.test` would match a whole top-level domain."},
      {head + "allowed_hosts = [\"x.test\"]\ntools = []\n", "a connector needs between 1 and 40 tools."},
      {head + "allowed_hosts = [\"x.test\"]\n" + tools(41), "a connector needs between 1 and 40 tools."},
      {manifest(fields(33)), "a connector can have at most 32 fields."},
      {manifest("fields = [{ key = \"Base\", label = \"B\" }]"),
       "field key `Base` must be lowercase letters, digits and _."},
      {manifest("fields = [{ key = \"k\", label = \"K\" }, { key = \"k\", label = \"L\" }]"),
       "field `k` appears twice."},
      {manifest("fields = [{ key = \"k\", label = \"\" }]"), "label of `k` is empty."},
      {manifest("fields = [{ key = \"k\", label = \"K\", kind = \"Text\" }]"),
       "field `k`: kind `Text` is not text, number, password, select or bool."},
      {manifest("fields = [{ key = \"k\", label = \"K\", kind = \"password\", default = \" \" }]"),
       "field `k`: a password can't have a default."},
      {manifest("fields = [{ key = \"k\", label = \"K\", kind = \"select\", options = [] }]"),
       "field `k`: a select needs options."},
      {head + "allowed_hosts = [\"x.test\"]\n" + replaced(tools(2), "\"t1\"", "\"t0\""),
       "tool `t0` appears twice."},
      {with("name = \"forecast\"", "name = \"get-item\""),
       "tool name `get-item` must be lowercase letters, digits and _."},
      {manifest("", "access = \"write\""), "tool `forecast`: access `write` is not read, change or send."},
      {manifest("", "params = [{ name = \"Q\" }]"),
       "tool `forecast`: parameter name `Q` must be lowercase letters, digits and _."},
      {manifest("", "params = [{ name = \"q\" }, { name = \"q\" }]"),
       "tool `forecast`: parameter `q` appears twice."},
      {manifest("", "params = [{ name = \"q\", type = \"array\" }]"),
       "tool `forecast`, parameter `q`: type `array` is not string, integer, number or boolean."},
      {manifest("", "params = [{ name = \"q\", type = \"integer\", enum = [\"1\"] }]"),
       "tool `forecast`, parameter `q`: enum is only for strings."},
      {manifest("", "params = [{ name = \"q\", description = \"" + std::string(301, 'd') + "\" }]"),
       "tool `forecast`: description of parameter `q` is longer than 300 characters."},
      {manifest("", "access = \"read\"\nhttp = { method = \"post\", url = \"https://x\" }", ""),
       "tool `forecast`: a POST request changes data, so the tool needs access = \"change\" or \"send\"."},
      {with("id = \"wx\"", "id = \"" + std::string(24, 'a') + "\"") +
           replaced(tools(1), "\"t0\"", "\"" + name40 + "\""),
       "tool `" + name40 + "`: the tool name `" + std::string(24, 'a') + "_" + name40 +
           "` is longer than 64 characters."},
      {manifest("[test]\nmethod = \"POST\"\nurl = \"https://x\"\n"),
       "[test]: the test request must be a GET."},
      {manifest("[test]\nurl = \"https://x/{{args.q}}\"\n"),
       "[test]: `{{args.q}}` in `https://x/{{args.q}}`: the tool has no parameter `q`."},
  };
  for (const auto& [text, message] : cases) {
    auto connector = compile(text);
    ASSERT_FALSE(connector) << message;
    EXPECT_EQ(connector.error().message, message);
  }

  const std::vector<std::string> good = {
      with("id = \"wx\"", "id = \"a1\""),
      with("name = \"Weather\"", "name = \"" + name40 + "\""),
      with(
          "name = \"Weather\"", "name = \"" +
                                    [] {
                                      std::string text;
                                      for (int i = 0; i < 40; ++i) text += "ü";
                                      return text;
                                    }() +
                                    "\""),
      with("Use it.", "Use\\n\\tit."),
      with("description = \"Forecasts.\"", "description = \"D\"\nversion = \"\""),
      with("id = \"wx\"", "id = \"" + std::string(23, 'a') + "\"") +
          replaced(tools(1), "\"t0\"", "\"" + name40 + "\""),
  };
  for (const std::string& text : good) {
    auto connector = compile(text);
    EXPECT_TRUE(connector) << connector.error() << "\n" << text;
  }
}

}  // namespace
}  // namespace doskel::core::connectors::plugin
