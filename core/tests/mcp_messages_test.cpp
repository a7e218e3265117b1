#include <gtest/gtest.h>

#include "core/mcp/intern_text.hpp"
#include "core/mcp/mcp_tools.hpp"
#include "core/mcp/tool_result.hpp"
#include "core/mcp/wire.hpp"

namespace doskel::core::mcp {
namespace {

using nlohmann::json;

TEST(McpWire, MessagesAreCompactWithSortedKeysAndOneLineFeed) {
  EXPECT_EQ(mcp_line(mcp_request_message(1, "initialize", mcp_initialize_params())),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"capabilities":{},)"
            R"("clientInfo":{"name":"doskel","version":"0.9.3"},"protocolVersion":"2025-03-26"}})"
            "\n");
  EXPECT_EQ(mcp_line(mcp_initialized_notification()),
            "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n");
  EXPECT_EQ(mcp_line(mcp_tools_list_params(std::nullopt)), "{}\n");
  EXPECT_EQ(mcp_line(mcp_tools_list_params("")), "{\"cursor\":\"\"}\n");
  // The model's arguments are sorted too, at every depth.
  EXPECT_EQ(mcp_line(mcp_tools_call_params("a b", json::parse(R"({"z":1,"b":{"y":2,"a":[3]}})"))),
            "{\"arguments\":{\"b\":{\"a\":[3],\"y\":2},\"z\":1},\"name\":\"a b\"}\n");
  // A line feed inside a value stays escaped, so a message is always one line.
  EXPECT_EQ(mcp_line(json{{"t", "a\nb"}}), "{\"t\":\"a\\nb\"}\n");
}

TEST(McpWire, ServerRequestsAreAnsweredUnderTheirOwnId) {
  EXPECT_EQ(mcp_line(mcp_server_request_answer({json("p-1"), "ping"})),
            "{\"id\":\"p-1\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(mcp_line(mcp_server_request_answer({json(7), "sampling/createMessage"})),
            R"({"error":{"code":-32601,"message":"Method not supported."},"id":7,"jsonrpc":"2.0"})"
            "\n");
}

TEST(McpWire, EachLineIsSortedIntoWhatTheClientDoesWithIt) {
  enum Kind { Ignored, Request, Value, Failure };
  struct Case {
    std::string line;
    Kind kind;
    std::uint64_t id = 0;
    std::string detail = "";  // method, result dump or error text
  };
  const auto nest = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  const std::string too_deep = "The server's answer is nested more than 256 levels deep.";
  const std::vector<Case> cases{
      {"not json", Ignored},
      {"[1,2]", Ignored},
      {R"({"jsonrpc":"2.0","method":"notifications/tools/list_changed"})", Ignored},
      {R"({"id":9,"method":"ping"})", Request, 0, "ping"},
      {R"({"id":null,"method":"roots/list"})", Request, 0, "roots/list"},
      {R"({"id":3,"result":{"a":1}})", Value, 3, R"({"a":1})"},
      {R"({"id":4})", Value, 4, "null"},
      {R"({"id":5,"error":{"code":1,"message":"bad path"}})", Failure, 5, "bad path"},
      {R"({"id":6,"error":"boom"})", Failure, 6, "The server returned an error."},
      {R"({"id":7,"error":{"code":1}})", Failure, 7, "The server returned an error."},
      // Ids our requests never have.
      {R"({"id":"5","result":{}})", Ignored},
      {R"({"id":-1,"result":{}})", Ignored},
      {R"({"id":1.5,"result":{}})", Ignored},
      {R"({"result":{}})", Ignored},
      // 256 levels with the message itself; brackets in a text do not count.
      {R"({"id":3,"result":)" + nest(255) + "}", Value, 3, nest(255)},
      {R"({"id":3,"result":")" + std::string(300, '[') + "\"}", Value, 3, '"' + std::string(300, '[') + '"'},
      {R"({"id":3,"result":)" + nest(256) + "}", Failure, 3, too_deep},
      {R"({"error":{"message":)" + nest(60000) + R"(},"id":8})", Failure, 8, too_deep},
      {R"({"id":9,"method":"ping","params":)" + nest(60000) + "}", Request, 0, "ping"},
      {R"({"id":)" + nest(60000) + R"(,"result":1})", Ignored},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const McpIncoming read = mcp_read_line(c.line);
    switch (c.kind) {
      case Ignored:
        EXPECT_TRUE(std::holds_alternative<std::monostate>(read));
        break;
      case Request:
        ASSERT_TRUE(std::holds_alternative<McpServerRequest>(read));
        EXPECT_EQ(std::get<McpServerRequest>(read).method, c.detail);
        break;
      case Value:
      case Failure: {
        ASSERT_TRUE(std::holds_alternative<McpAnswer>(read));
        const auto& answer = std::get<McpAnswer>(read);
        EXPECT_EQ(answer.id, c.id);
        if (c.kind == Value) {
          ASSERT_TRUE(answer.reply.has_value());
          EXPECT_EQ(answer.reply->dump(), c.detail);
        } else {
          ASSERT_FALSE(answer.reply.has_value());
          EXPECT_EQ(answer.reply.error().message, c.detail);
        }
      }
    }
  }
}

TEST(McpTools, NamesKeepLettersDigitsAndDashesPerCharacterWithin64Bytes) {
  EXPECT_EQ(mcp_tool_name("files", "get.user info"), "files_get_user_info");
  EXPECT_EQ(mcp_tool_name("files", "read-File2"), "files_read-File2");
  // One "_" per character, not per byte.
  EXPECT_EQ(mcp_tool_name("files", "é€😀x"), "files____x");
  EXPECT_EQ(mcp_tool_name("files", std::string(100, 'a')), "files_" + std::string(58, 'a'));
}

TEST(McpTools, ClashingNamesStayUniqueAndWithin64Bytes) {
  std::set<std::string> used;
  auto name_of = [&](const std::string& mcp_name) {
    const auto tool = mcp_parse_tools("files", json{{"name", mcp_name}}, used);
    return tool ? std::string(tool->name) : std::string("(none)");
  };
  EXPECT_EQ(name_of("get.user info"), "files_get_user_info");
  EXPECT_EQ(name_of("get/user info"), "files_get_user_info_x");
  EXPECT_EQ(name_of("get user:info"), "files_get_user_info_x_x");

  // Long names that differ only after the cut; with the cut and "_x" alone
  // the third would never find a free name.
  used.clear();
  std::set<std::string> seen;
  for (int i = 0; i < 12; ++i) {
    const std::string name = name_of(std::string(70, 'q') + std::to_string(i));
    EXPECT_LE(name.size(), 64u) << name;
    EXPECT_TRUE(seen.insert(name).second) << name;
  }
  EXPECT_EQ(used, seen);
}

TEST(McpTools, AnEntryBecomesAConnectorTool) {
  std::set<std::string> used;
  const auto tool = mcp_parse_tools("gh", json::parse(R"({"name":"create","title":"Own title",
        "annotations":{"title":"Create issue","readOnlyHint":true},"description":"Opens one.",
        "inputSchema":{"properties":{"t":{"type":"string"}}}})"),
                                    used);
  ASSERT_TRUE(tool);
  EXPECT_EQ(tool->mcp_name, "create");
  const auto spec = tool->connector_tool();
  EXPECT_EQ(spec.name, "gh_create");
  EXPECT_EQ(spec.title, "Create issue");
  EXPECT_EQ(spec.description, "Opens one.");
  EXPECT_EQ(spec.access, connectors::ToolAccess::Read);
  EXPECT_EQ(spec.input_schema, json::parse(R"({"properties":{"t":{"type":"string"}},"type":"object"})"));

  struct Case {
    std::string entry;
    std::string title;
    connectors::ToolAccess access;
    std::string schema;
  };
  const std::string title61(61, 't');
  const std::vector<Case> cases{
      // A hint that is not the boolean true, and no schema.
      {R"({"name":"a","annotations":{"readOnlyHint":"true"}})", "a", connectors::ToolAccess::Change,
       R"({"properties":{},"type":"object"})"},
      {R"({"name":"b","title":")" + title61 + R"(","inputSchema":{"type":"object","required":[]}})",
       std::string(60, 't') + "\n…[truncated 1 bytes]", connectors::ToolAccess::Change,
       R"({"required":[],"type":"object"})"},
      {R"({"name":"c","inputSchema":[1]})", "c", connectors::ToolAccess::Change,
       R"({"properties":{},"type":"object"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    const auto parsed = mcp_parse_tools("gh", json::parse(c.entry), used);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->title, c.title);
    EXPECT_EQ(parsed->access, c.access);
    EXPECT_EQ(parsed->input_schema.dump(), c.schema);
    EXPECT_EQ(parsed->description, "");
  }
  for (const char* entry : {R"({"title":"x"})", R"({"name":3})", R"("name")"})
    EXPECT_FALSE(mcp_parse_tools("gh", json::parse(entry), used)) << entry;
}

TEST(McpTools, EqualTextsAreKeptOnce) {
  const std::string a = "Echo the message", b = a;
  EXPECT_EQ(intern_text(a).data(), intern_text(b).data());
  EXPECT_NE(intern_text(a).data(), intern_text("other").data());
}

TEST(McpToolResult, ContentBecomesTheTextTheModelReads) {
  struct Case {
    std::string result;
    std::string value;  // the answer as JSON, or "error: <text>"
  };
  const std::vector<Case> cases{
      {R"({"content":[{"type":"text","text":"a"},{"type":"image","data":"AA=="},{"type":"text","text":""}]})",
       R"("a\n[image not shown]")"},
      {R"({"content":[{"type":"audio"},{"type":"resource_link","uri":"file:///x"},{"type":"video"},{"text":"no type"}]})",
       R"("[audio not shown]\nfile:///x")"},
      // A resource's empty text hides its address; without a text the address shows.
      {R"({"content":[{"type":"resource","resource":{"text":"","uri":"u1"}},{"type":"resource","resource":{"uri":"u2"}}]})",
       R"("u2")"},
      {R"({"isError":true})", "error: The tool failed."},
      {R"({"isError":true,"content":[{"type":"text","text":"no such file"}]})", "error: no such file"},
      {R"({"isError":"yes","content":[]})", R"("")"},
      {R"({"content":[],"structuredContent":{"n":1}})", R"({"n":1})"},
      {R"({"content":[{"type":"text","text":"t"}],"structuredContent":{"n":1}})", R"("t")"},
      {R"([1])", R"("")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.result);
    const auto value = mcp_tool_result(json::parse(c.result));
    EXPECT_EQ(value ? value->dump() : "error: " + value.error().message, c.value);
  }
  const std::string big(kMcpResultBytes + 5, 'z');
  const auto cut = mcp_tool_result(json{{"content", {{{"type", "text"}, {"text", big}}}}});
  ASSERT_TRUE(cut && cut->is_string());
  EXPECT_EQ(cut->get<std::string>(), std::string(kMcpResultBytes, 'z') + "\n…[truncated 5 bytes]");
}

}  // namespace
}  // namespace doskel::core::mcp
