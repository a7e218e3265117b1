#include "app/agent/tools/exec/invite_tools.hpp"

#include <gtest/gtest.h>

#include "app/tests/agent/turn_fixture.hpp"
#include "app/tests/support/app_debug_recorder.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/agent/turn/hand_over.hpp"
#include "app/agent/turn/tool_call.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "app/platform/debug/debug_recorder.hpp"

namespace doskel::app::testing {
namespace {

using json = nlohmann::json;

const std::string kNeedServer = "Invite codes need a Doskel server: this library is only on this computer.";
const std::string kAdminOnly = "Only an administrator can manage invite codes.";

// A library on the account-server double, signed in as `role`; every
// approval card answered yes.
class InviteTools : public TurnFixture {
 protected:
  InviteTools() {
    client = testing::client_of(server.url(), "session-1");
    state.api = client;
    state.account.set(AuthUser{"u1", "admin@example.org", "Admin", AccountRole::Administrator});
    turn.tools.offered_names = {"invites_list", "invites_show", "invites_create", "invites_revoke",
                                "invites_revoke_code"};
    turn.services.run_other_tool = hand_over_tool;
    listener_ = event_hub().listen("approval://request", [this](const json& card) {
      resolve_approval_body(state, card["id"].get<std::string>(), ApprovalDecision::Once);
    });
  }
  ~InviteTools() override { event_hub().unlisten(listener_); }

  HttpDouble server;
  std::shared_ptr<ApiClient> client;
  EventHub::ListenerId listener_;
};

const std::vector<std::pair<std::string, json>> kEveryTool = {
    {"invites_list", json::object()},
    {"invites_show", {{"id", 4}}},
    {"invites_create", {{"name", "Team"}}},
    {"invites_revoke", {{"id", 4}}},
    {"invites_revoke_code", {{"code", "ABCD-EFGH-JKLM"}}},
};

TEST_F(InviteTools, OnlyAnAdministratorOfAServerLibraryReachesTheServer) {
  struct Case {
    std::string what;
    std::function<void()> arrange;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"library on this computer", [&] { state.api.reset(); }, kNeedServer},
      {"signed out", [&] { client->mark_signed_out(); }, kNeedServer},
      {"no session", [&] { client->set_token(""); }, kNeedServer},
      {"power user",
       [&] {
         state.account.set(AuthUser{"u2", "p@example.org", "P", AccountRole::PowerUser});
       },
       kAdminOnly},
      {"nobody", [&] { state.account.set(std::nullopt); }, kAdminOnly},
  };
  for (const auto& c : cases) {
    client = testing::client_of(server.url(), "session-1");
    state.api = client;
    state.account.set(AuthUser{"u1", "admin@example.org", "Admin", AccountRole::Administrator});
    c.arrange();
    for (const auto& [name, input] : kEveryTool)
      EXPECT_EQ(hand_over_tool(turn, name, input), (ToolAnswer{c.text, true})) << c.what << " " << name;
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(InviteTools, EachToolSendsItsRequestAndAnswersTheServersJsonUnchanged) {
  std::vector<std::string> queries;
  const auto answer_with = [&](std::string body) {
    return [&queries, body](const httplib::Request& req, httplib::Response& res) {
      queries.push_back(req.has_param("user") ? req.get_param_value("user") : "-");
      res.set_content(body, "application/json");
    };
  };
  server.on("GET /v1/admin/invites", answer_with(R"({"z":1,"batches":[]})"));
  server.on("GET /v1/admin/invites/42", answer_with(R"({"id":42,"codes":[{"ends":"JKLM"}]})"));
  server.on("POST /v1/admin/invites", answer_with(R"({"id":43,"codes":["ABCD-EFGH-JKLM"]})"));
  server.on("POST /v1/admin/invites/42/revoke", answer_with(R"({"unused":3})"));
  server.on("POST /v1/admin/invites/revoke-code", answer_with(R"({"revoked":true})"));

  struct Case {
    std::string name;
    json input;
    std::string method, path, query, body, answer;
  };
  const std::vector<Case> cases = {
      {"invites_list", json::object(), "GET", "/v1/admin/invites", "-", "", R"({"z":1,"batches":[]})"},
      {"invites_list", {{"user", "   "}}, "GET", "/v1/admin/invites", "-", "", R"({"z":1,"batches":[]})"},
      {"invites_list",
       {{"user", " a b@example.org "}},
       "GET",
       "/v1/admin/invites",
       "a b@example.org",
       "",
       R"({"z":1,"batches":[]})"},
      {"invites_show",
       {{"id", 42}},
       "GET",
       "/v1/admin/invites/42",
       "-",
       "",
       R"({"id":42,"codes":[{"ends":"JKLM"}]})"},
      {"invites_create",
       {{"name", "Team"}},
       "POST",
       "/v1/admin/invites",
       "-",
       R"({"count":10,"credit_usd":"100","days":30,"name":"Team","user":""})",
       R"({"id":43,"codes":["ABCD-EFGH-JKLM"]})"},
      {"invites_create",
       {{"user", "b@example.org"}, {"count", 5}, {"days", 7}, {"credit_usd", "12.50"}},
       "POST",
       "/v1/admin/invites",
       "-",
       R"({"count":5,"credit_usd":"12.50","days":7,"name":"","user":"b@example.org"})",
       R"({"id":43,"codes":["ABCD-EFGH-JKLM"]})"},
      {"invites_revoke", {{"id", 42}}, "POST", "/v1/admin/invites/42/revoke", "-", "", R"({"unused":3})"},
      {"invites_revoke_code",
       {{"code", " ABCD-EFGH-JKLM "}},
       "POST",
       "/v1/admin/invites/revoke-code",
       "-",
       R"({"code":"ABCD-EFGH-JKLM"})",
       R"({"revoked":true})"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const ToolAnswer answer = hand_over_tool(turn, c.name, c.input);
    EXPECT_EQ(answer, (ToolAnswer{c.answer, false})) << i;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), i + 1);
    const ReceivedRequest& sent = requests.back();
    EXPECT_EQ(sent.method + " " + sent.path, c.method + " " + c.path) << i;
    EXPECT_EQ(queries.back(), c.query) << i;
    EXPECT_EQ(sent.body, c.body) << i;
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer session-1") << i;
    if (!c.body.empty()) {
      EXPECT_EQ(sent.headers.at("content-type"), "application/json") << i;
    }
  }
}

TEST_F(InviteTools, RefusalsOfTheServerBecomeTexts) {
  const std::string base = server.url();
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {404, "", "This server cannot manage invite codes from the app; it needs updating."},
      {404, "  no such batch \n", "no such batch"},
      {403, " \n", kAdminOnly},
      {403, "Not yours. ", "Not yours. "},
      {400, " count too large ", " count too large "},
      {422, "credit must be a number", "credit must be a number"},
      {500, "boom", "the API server at " + base + " answered 500 boom"},
  };
  for (const auto& [status, body, text] : cases) {
    server.answer("GET /v1/admin/invites/9", status, body, "text/plain");
    EXPECT_EQ(hand_over_tool(turn, "invites_show", {{"id", 9}}), (ToolAnswer{text, true})) << status << body;
    EXPECT_TRUE(client->is_signed_in());
  }
  server.answer("GET /v1/admin/invites/9", 200, "not json", "text/plain");
  const ToolAnswer unreadable = hand_over_tool(turn, "invites_show", {{"id", 9}});
  EXPECT_TRUE(unreadable.is_error);
  EXPECT_TRUE(unreadable.text.starts_with("Failed to read JSON: ")) << unreadable.text;

  // A 401 ends the session: the next call sends nothing.
  server.answer("GET /v1/admin/invites/9", 401, "");
  EXPECT_EQ(hand_over_tool(turn, "invites_show", {{"id", 9}}),
            (ToolAnswer{"signed_out: not signed in to the API server at " + base, true}));
  EXPECT_FALSE(client->is_signed_in());
  const auto sent = server.requests().size();
  EXPECT_EQ(hand_over_tool(turn, "invites_show", {{"id", 9}}), (ToolAnswer{kNeedServer, true}));
  EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(InviteTools, TheDebugFeedShowsCodesByTheirLastFourCharacters) {
  app_debug_recorder().clear();
  server.answer("POST /v1/admin/invites", 200, R"({"id":43,"codes":["ABCD-EFGH-JKLM","NPQR-STUV-WXYZ"]})");
  server.answer("POST /v1/admin/invites/revoke-code", 400, "Code NPQR-STUV-WXYZ was used already.");

  const ToolAnswer made = handle_tool_call(turn, "invites_create", {{"name", "Team"}});
  // The model itself gets the codes whole: it has to hand them out.
  EXPECT_EQ(made.text, R"({"id":43,"codes":["ABCD-EFGH-JKLM","NPQR-STUV-WXYZ"]})");
  handle_tool_call(turn, "invites_revoke_code", {{"code", "NPQR-STUV-WXYZ"}});

  std::vector<json> tools;
  for (const auto& event : debug_recorder()->backlog())
    if (event["kind"] == "tool") tools.push_back(event["data"]);
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(json::parse(tools[0]["result"].get<std::string>()),
            (json{{"id", 43}, {"codes", {"…JKLM", "…WXYZ"}}}));
  EXPECT_EQ(tools[1]["input"], (json{{"code", "…WXYZ"}}));
  EXPECT_EQ(tools[1]["result"], "Code …WXYZ was used already.");
  for (const auto& tool : tools) EXPECT_EQ(tool.dump().find("NPQR-STUV"), std::string::npos) << tool.dump();
}

}  // namespace
}  // namespace doskel::app::testing
