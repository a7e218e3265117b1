/*
 * Checks what a tool call gives back to the model once a turn hands it over. The first two tests
 * call helpers directly: the guard that answers an operation with a refusal text or nothing, and
 * the cut that shortens an answer. The HandOver tests go through the whole hand-over, where
 * approval is asked by an event; the fixture's listener replies with the current `decision`, so a
 * test sets that before its call. Connector results take one more step, in which a masker may
 * rewrite the rows, fail the answer or leave the result alone.
 */
#include "app/agent/turn/hand_over.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>
#include <thread>

#include "app/tests/support/one_connector_registry.hpp"
#include "app/agent/approval/resolve_answers.hpp"
#include "app/agent/tools/exec/web_request.hpp"
#include "turn_fixture.hpp"

namespace doskel::app::testing {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

void touch(const fs::path& path) { std::ofstream(path) << "x"; }

TEST(GuardProtectedDatabase, RefusesCommandsAndReadsThatReachAProtectedDatabase) {
  doskel::testing::TempDir dir;
  const fs::path db = dir.path() / "People.db";
  touch(db);
  touch(dir.path() / "People.db-wal");
  touch(dir.path() / "notes.txt");
  // The link's name does not resemble the database's, so refusing it below depends on following
  // the path to its target.
  fs::create_symlink(db, dir.path() / "link");
  ProtectedDatabases dbs;
  dbs.privacy_on = [](std::string_view id) { return id == "sqlite" || id == "postgres"; };
  // Postgres has privacy on but no display name here, so its refusal falls back to the id and says
  // "the postgres database".
  dbs.connector_name = [](std::string_view id) -> std::optional<std::string> {
    if (id == "sqlite") return "SQLite";
    return std::nullopt;
  };
  dbs.sqlite_databases = [&] { return std::vector<fs::path>{db}; };

  const std::string sqlite_refusal =
      "This command would reach the SQLite database around its privacy setting. Use the connector's tools "
      "instead (they keep personal data out of what you see).";
  const std::string file_refusal =
      "This database file is protected by the SQLite connector's privacy setting. Read it with sqlite_query "
      "instead.";
  auto run = [](std::string text) { return sysop::SysOp{sysop::RunCommand{std::move(text), std::nullopt}}; };
  auto read = [](const fs::path& p) { return sysop::SysOp{sysop::ReadFile{p.string(), false}}; };
  // Program names match in any case and after `&&`, but as whole words: `mysqlite3x` passes. `cp
  // ~/data/people.DB` names no database program and another folder, yet its file name matches
  // People.db without regard to case. Reads are refused for the file, its -wal companion and a
  // folder read or save that points at it; a write gets no refusal from this guard.
  const std::vector<std::pair<sysop::SysOp, std::optional<std::string>>> cases = {
      {run("sqlite-utils rows x.db t"), sqlite_refusal},
      {run("cd /d && SQLITE3 x"), sqlite_refusal},
      {run("cp ~/data/people.DB /tmp/"), sqlite_refusal},
      {run("PG_DUMP mydb"),
       "This command would reach the postgres database around its privacy setting. Use the connector's tools "
       "instead (they keep personal data out of what you see)."},
      {run("sqlcmd -Q x"), std::nullopt},  // that connector's privacy is off
      {run("mysqlite3x; ls"), std::nullopt},
      {read(db), file_refusal},
      {read(dir.path() / "link"), file_refusal},
      {read(dir.path() / "People.db-wal"), file_refusal},
      {sysop::FolderRead{{"Data", dir.path().string(), db.string()}, false}, file_refusal},
      {sysop::VfileSave{{sysop::StoredFileData::Kind::FromPath, db.string()}, "copy.db"}, file_refusal},
      {read(dir.path() / "notes.txt"), std::nullopt},
      {read(dir.path() / "missing.db"), std::nullopt},
      {sysop::WriteFile{db.string(), "x"}, std::nullopt},
  };
  for (const auto& [op, expected] : cases)
    EXPECT_EQ(guard_protected_database(op, dbs), expected) << op.index();

  // The guard asks `privacy_on` at each call, so the same database that was refused above is now
  // left alone.
  dbs.privacy_on = [](std::string_view) { return false; };
  EXPECT_EQ(guard_protected_database(run("sqlite3 People.db"), dbs), std::nullopt);
  EXPECT_EQ(guard_protected_database(read(db), dbs), std::nullopt);
}

// The limit counts bytes. The accented letter takes bytes 3 and 4, so a limit of 3 would leave
// half of it and the cut goes back to 2 bytes; a limit of 4 keeps it whole.
TEST(CutAnswer, NeverSplitsACharacter) {
  EXPECT_EQ(cut_answer("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(cut_answer("ab\xC3\xA9", 4), "ab\xC3\xA9");
  EXPECT_EQ(cut_answer("abcdef", 4), "abcd");
}

class EmailMasker : public SqlResultMasker {
 public:
  bool masks(const sysop::ConnectorCall&) override { return on; }
  // Replaces the rows and leaves `origins` in place, so a test can tell a masked result from one
  // that went round the masker.
  Result<tools::ojson> mask(const sysop::ConnectorCall&, tools::ojson result) override {
    if (broken) return fail("The privacy store is locked.");
    result["rows"] = "[masked]";
    return result;
  }
  bool on = true;
  bool broken = false;
};

// Answers every approval card as the person would, with `decision`.
class HandOver : public TurnFixture {
 protected:
  HandOver() {
    state.web = std::make_shared<tools::WebClient>();
    // `decision` is read when a card arrives, not when the listener is added, so a test can change
    // it between two calls.
    listener_ = event_hub().listen("approval://request", [this](const json& card) {
      resolve_approval_body(state, card["id"].get<std::string>(), decision);
    });
  }
  // The callback holds `this`, so it has to leave the hub before the fixture's members are
  // destroyed.
  ~HandOver() override { event_hub().unlisten(listener_); }

  ApprovalDecision decision = ApprovalDecision::Once;
  EventHub::ListenerId listener_;
};

TEST_F(HandOver, RunsApprovedOperationsAndAnswersRefusalsAsErrors) {
  // A command that ran and exited with 3 is still a successful answer: the exit code is data for
  // the model, while `is_error` is kept for calls that could not be carried out.
  const ToolAnswer ran = hand_over_tool(turn, "run_command", {{"command", "printf hi; exit 3"}});
  EXPECT_FALSE(ran.is_error) << ran.text;
  const json result = json::parse(ran.text);
  EXPECT_EQ(result["exit_code"], 3);
  EXPECT_EQ(result["stdout"], "hi");

  EXPECT_EQ(hand_over_tool(turn, "no_such_tool", json::object()),
            (ToolAnswer{"Unknown tool `no_such_tool`.", true}));

  decision = ApprovalDecision::Deny;
  const fs::path file = home.path() / "kept.txt";
  EXPECT_EQ(hand_over_tool(turn, "write_file", {{"path", file.string()}, {"content", "x"}}),
            (ToolAnswer{"The user denied this action.", true}));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(HandOver, APictureKeepsItsWholeBodyOtherAnswersAreCut) {
  httplib::Server server;
  server.Get("/text", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(200'000, 'a'), "text/plain");
  });
  // Within the default limit of 75 KB a picture passes undecoded, so any
  // bytes will do; its base64 alone is longer than the cut.
  server.Get("/picture", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(76'800, 'p'), "image/png");
  });
  // Binding before the thread starts makes the port known here; `listen_after_bind` then blocks,
  // which is why it gets a thread of its own.
  const int port = server.bind_to_any_port("127.0.0.1");
  std::thread serving([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  const ToolAnswer picture = hand_over_tool(turn, "http_request", {{"url", base + "/picture"}});
  ASSERT_FALSE(picture.is_error) << picture.text.substr(0, 200);
  const json whole = json::parse(picture.text);
  EXPECT_EQ(whole["encoding"], "base64");
  // Base64 turns 3 bytes into 4 characters: 76,800 / 3 * 4 = 102,400, which is above the 100,000
  // bytes other answers are cut to.
  EXPECT_EQ(whole["body"].get<std::string>().size(), 102'400u);

  // Asking for base64 does not spare a text body from the cut: the exception belongs to pictures,
  // not to the encoding.
  for (const json& input :
       {json{{"url", base + "/text"}}, json{{"url", base + "/text"}, {"encoding", "base64"}}}) {
    const ToolAnswer text = hand_over_tool(turn, "http_request", input);
    EXPECT_FALSE(text.is_error) << text.text.substr(0, 200);
    EXPECT_EQ(text.text.size(), 100'000u) << input.dump();
  }

  // `stop` makes the blocked listen call return, and the join must follow before `server`, which
  // the thread uses by reference, goes out of scope.
  server.stop();
  serving.join();
}

TEST_F(HandOver, SqlResultsPassTheMaskerOrLoseTheirOrigins) {
  OneConnectorRegistry registry{
      "sqlite",
      "SQLite",
      {{json::object(), "sqlite_query", "Query", "", core::connectors::ToolAccess::Read}}};
  EmailMasker masker;
  HandOverServices services;
  services.connectors = &registry;
  services.masker = &masker;
  json received;
  services.call_connector = [&received](const core::connectors::Connector&, const std::string&,
                                        const json& args) {
    received = args;
    return Result<tools::ojson>(tools::ojson{{"rows", "ann@example.org"}, {"origins", {"t.email"}}});
  };
  // The model gives the tool's own arguments.
  const json args = {{"sql", "select 1"}};
  // The order of the keys matters in this text comparison: `rows` stays ahead of `origins`, as the
  // stub built them, where sorted keys would come out the other way round.
  EXPECT_EQ(hand_over_tool_with(turn, "sqlite_query", args, services).text,
            R"({"rows":"[masked]","origins":["t.email"]})");
  EXPECT_EQ(received, args);
  // A masker that fails turns the whole answer into its error, so the unmasked rows do not reach
  // the model.
  masker.broken = true;
  EXPECT_EQ(hand_over_tool_with(turn, "sqlite_query", args, services),
            (ToolAnswer{"The privacy store is locked.", true}));
  // `broken` is still true, so this success also shows that `mask` is not called once `masks` says
  // no. The rows then pass unchanged and `origins` is removed.
  masker.on = false;
  EXPECT_EQ(hand_over_tool_with(turn, "sqlite_query", args, services).text, R"({"rows":"ann@example.org"})");
}

}  // namespace
}  // namespace doskel::app::testing
