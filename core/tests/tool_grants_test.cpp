/*
 * Checks how a turn gains tools it was not offered at first, either by exact name through
 * handle_request_tools or by purpose through handle_find_tools. Both work on a TurnToolSet, turn
 * held-back specs into granted ones, append a record to tool_requests and pass the records on
 * through the GrantContext callbacks. Asked supplies those callbacks and notes what reaches them,
 * while ClarifierDouble serves the scores that decide a search by purpose. State left in the tool
 * set by one call shapes the next, so the order of calls within a test matters.
 */
#include "core/grants/tool_grants.hpp"

#include <gtest/gtest.h>

#include "core/llm/http_client.hpp"
#include "support/clarifier_double.hpp"
#include "support/recording_recorder.hpp"

namespace doskel::core {
namespace {

using nlohmann::json;
using testing::ClarifierDouble;

ToolSpec spec(std::string name, std::string description = "does things") {
  return ToolSpec{json::object(), std::move(name), std::move(description)};
}

TurnToolSet tool_set(std::vector<std::string> held_back) {
  TurnToolSet tools;
  tools.offered_names = {"read_file", "request_tools", "find_tools"};
  tools.turned_off_names = {"http_request"};
  for (auto& name : held_back) tools.held_back_specs.push_back(spec(name));
  return tools;
}

// The callbacks capture this object, so it must outlive each context made from it. allow is read
// when the question comes, so a test can change it between calls.
struct Asked {
  int times = 0;
  bool allow = false;
  std::vector<std::vector<ToolRequestRecord>> stats;
  GrantContext context() {
    GrantContext c;
    c.approve_run_command = [this](const std::string&, const std::string&) {
      ++times;
      return allow;
    };
    c.replace_stats_records = [this](const std::vector<ToolRequestRecord>& r) { stats.push_back(r); };
    return c;
  }
};

TEST(ToolGrants, RequestToolsDecidesEachNameInTheOrderAsked) {
  auto recorder = testing::RecordingRecorder::install();
  TurnToolSet tools = tool_set({"folder_list", "run_command"});
  Asked asked;
  // Of the eight entries asked for, five get a line: the repeated folder_list, the empty string
  // and the number 3 are passed over. Spaces around a name are trimmed before the lookup.
  const auto answer = handle_request_tools(
      tools,
      {{"names", {"read_file", " folder_list", "folder_list", "", 3, "http_request", "run_command", "nope"}},
       {"reason", "  to list "}},
      asked.context());
  EXPECT_FALSE(answer.is_error);
  EXPECT_EQ(
      answer.text,
      "`read_file` is already offered.\nAdded `folder_list`.\n`http_request` is turned off by the user in "
      "/model-tools; only they can turn it on there.\nThe user did not allow `run_command` for this "
      "request.\nThere is no tool named `nope` here.");
  EXPECT_EQ(asked.times, 1);
  EXPECT_EQ(tools.granted_names, std::vector<std::string>{"folder_list"});
  ASSERT_EQ(tools.granted_specs.size(), 1u);
  EXPECT_EQ(tools.granted_specs[0].name, "folder_list");
  const json& record = tools.tool_requests.at(0);
  EXPECT_EQ(record["outcome"], "granted");
  EXPECT_EQ(record["reason"], "to list");
  // Index 3 follows the lines of the answer: read_file, folder_list and http_request come before
  // run_command.
  EXPECT_EQ(record["decisions"][3],
            (json{{"added", false}, {"name", "run_command"}, {"why", "the user said no"}}));
  EXPECT_EQ(record.dump().substr(0, 26), R"({"by":"name","decisions":[)");
  EXPECT_EQ(recorder->named("tool_request").size(), 1u);
  ASSERT_EQ(asked.stats.size(), 1u);
  EXPECT_EQ(asked.stats[0], tools.tool_requests);

  // A held-back run_command asks again each time; allowed, it is granted.
  asked.allow = true;
  EXPECT_EQ(handle_request_tools(tools, {{"names", {"run_command"}}}, asked.context()).text,
            "Added `run_command`.");
  EXPECT_EQ(asked.times, 2);
  // No longer held back: decided by the table without asking.
  EXPECT_EQ(handle_request_tools(tools, {{"names", {"run_command"}}}, asked.context()).text,
            "`run_command` is already offered.");
  EXPECT_EQ(asked.times, 2);

  const auto invalid = handle_request_tools(tools, {{"names", "run_command"}}, asked.context());
  EXPECT_TRUE(invalid.is_error);
  EXPECT_EQ(invalid.text, "Give the tools' names in `names`.");
  EXPECT_EQ(tools.tool_requests.back()["outcome"], "invalid");
  // A rejected call is recorded too: the mixed request, two for run_command alone and this one
  // make four.
  EXPECT_EQ(asked.stats.back().size(), 4u);
}

// A section's tools line selects it by the names just added, and the line itself is cut from the
// text sent. Adding folder_list sends Shared folders together with Reading, which has no such
// line; the later folder_read matches folder_* again but sends nothing twice. Already there
// matches vfile_list yet stays out, since sent_sections names it.
TEST(ToolGrants, AGuideSectionIsSentOncePerTurn) {
  TurnToolSet tools = tool_set({"folder_list", "folder_read", "vfile_list"});
  tools.guide_blocks = {"## Shared folders\n<!-- tools: folder_* -->\nUse the folders.\n",
                        "### Reading\nRead with care.\n",
                        "### Stored files only\n<!-- tools: vfile_* -->\nNot for folders.\n",
                        "## Windows\n<!-- tools: folder_*; screen: windows -->\nNever sent.\n",
                        "## Already there\n<!-- tools: vfile_* -->\nSent at the start.\n"};
  tools.sent_sections = {"Already there"};
  Asked asked;
  EXPECT_EQ(
      handle_request_tools(tools, {{"names", {"folder_list"}}}, asked.context()).text,
      "Added `folder_list`.\n\nInstructions for the tools added, from your guide:\n\n## Shared folders\nUse "
      "the folders.\n### Reading\nRead with care.");
  EXPECT_EQ(handle_request_tools(tools, {{"names", {"folder_read", "vfile_list"}}}, asked.context()).text,
            "Added `folder_read`.\nAdded `vfile_list`.\n\nInstructions for the tools added, from your "
            "guide:\n\n### "
            "Stored files only\nNot for folders.");
}

class FindTools : public ::testing::Test {
 protected:
  GrantContext context() {
    GrantContext c = asked.context();
    c.clarifier = std::make_shared<Clarifier>(service.endpoint(), "key", "kesto-small");
    c.http = llm::shared_http_client().get();
    c.request = "Make a photo wall from my pictures";
    c.language = "en";
    // The last text repeats the request apart from its leading spaces, so it must not show up
    // among the earlier requests; only Hello does.
    c.message_texts = {"Hello", "  Make a photo wall from my pictures"};
    return c;
  }
  // Keys carry the candidate's position, not its name: scores {0.3, 0.8} become tool_0 and tool_1.
  json answers(double reasonable, std::vector<double> scores) {
    json out = {{"reasonable", ClarifierDouble::noul(reasonable)}};
    for (std::size_t i = 0; i < scores.size(); ++i)
      out["tool_" + std::to_string(i)] = ClarifierDouble::noul(scores[i]);
    return out;
  }
  ClarifierDouble service;
  Asked asked;
  std::shared_ptr<testing::RecordingRecorder> recorder = testing::RecordingRecorder::install();
};

TEST_F(FindTools, TheClarifierDecidesWhatIsGranted) {
  struct Case {
    double reasonable;
    std::vector<double> scores;
    std::string outcome;
    std::vector<std::string> granted;
  };
  // The first case caps the grants at four and breaks ties by list order. The second shows that
  // both limits are inclusive: 0.5 passes as reasonable, 0.3 passes for t0 while 0.29 fails for
  // t1, and t2 with 0.8 comes first. At 0.49 the request is refused whatever the scores.
  for (const Case& c : std::vector<Case>{
           {0.9, {0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, "granted", {"t0", "t1", "t2", "t3"}},
           {0.5, {0.3, 0.29, 0.8, 0.1, 0.1, 0.1}, "granted", {"t2", "t0"}},
           {0.49, {0.9, 0.9, 0.9, 0.9, 0.9, 0.9}, "refused", {}},
           {0.9, {0.1, 0.1, 0.1, 0.1, 0.1, 0.1}, "none", {}},
       }) {
    TurnToolSet tools = tool_set({"t0", "t1", "run_command", "t2", "t3", "t4", "t5"});
    service.answer(answers(c.reasonable, c.scores));
    const auto answer = handle_find_tools(tools, {{"purpose", " show\n pictures "}}, context());
    EXPECT_FALSE(answer.is_error);
    const json& record = tools.tool_requests.at(0);
    EXPECT_EQ(record["outcome"], c.outcome) << c.reasonable;
    EXPECT_EQ(record["granted"], json(c.granted)) << c.reasonable;
    EXPECT_EQ(tools.granted_names, c.granted);
    // run_command is held back here but does not become a candidate, so the numbering closes up:
    // t2 is tool_2 although it is fourth in the held-back list.
    EXPECT_EQ(record["candidates"], (json{"t0", "t1", "t2", "t3", "t4", "t5"}));
    EXPECT_TRUE(record.contains("ms"));
  }
  const json sent = service.requests().at(0).json();
  EXPECT_EQ(sent["state"]["assistant_purpose"], "show pictures");
  EXPECT_EQ(sent["state"]["earlier_requests"], "Hello");
  EXPECT_EQ(sent["questions"]["tool_0"]["instructions"],
            "Does the tool t0 serve the assistant's purpose? does things");
  EXPECT_FALSE(sent["questions"].contains("tool_6"));
  EXPECT_EQ(recorder->named("clarifier").at(0).value["for"], "grant");
}

TEST_F(FindTools, AStalledClarifierGivesNoAnswerAtTheTimeOut) {
  // The reply is delayed far longer than the handler waits, so the call ends by its own time-out;
  // ms shows that at least 1200 milliseconds were spent.
  service.reply(ClarifierDouble::Reply{200, "{}", "application/json", std::chrono::seconds(10)});
  TurnToolSet tools = tool_set({"t0"});
  const auto answer = handle_find_tools(tools, {{"purpose", "pictures"}}, context());
  EXPECT_EQ(answer.text,
            "Tools cannot be looked up by purpose now. If you know a tool's exact name, ask for it with "
            "request_tools.");
  const json& record = tools.tool_requests.at(0);
  EXPECT_EQ(record["outcome"], "none");
  EXPECT_GE(record["ms"].get<long>(), 1200);
  EXPECT_TRUE(tools.granted_names.empty());
}

TEST_F(FindTools, EarlyStops) {
  TurnToolSet tools = tool_set({"run_command"});
  auto empty = handle_find_tools(tools, {{"purpose", " "}}, context());
  EXPECT_TRUE(empty.is_error);
  EXPECT_EQ(empty.text, "Say what the tool should do in `purpose`.");
  EXPECT_EQ(handle_find_tools(tools, {{"purpose", "run ls"}}, context()).text,
            "There are no other tools for this request.");
  // A fresh set starts with no records, so the next call's record is at index 0. asked is kept,
  // which is why it has seen three reports by the end.
  tools = tool_set({"t0"});
  GrantContext no_clarifier = context();
  no_clarifier.clarifier.reset();
  handle_find_tools(tools, {{"purpose", "x"}}, no_clarifier);
  EXPECT_EQ(tools.tool_requests.at(0)["why"], "no prompt clarifier: nothing is added");
  EXPECT_FALSE(tools.tool_requests.at(0).contains("ms"));
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(asked.stats.size(), 3u);
}

TEST(ToolGrants, SqueezeText) {
  EXPECT_EQ(squeeze_text("  a \n\t b  "), "a b");
  EXPECT_EQ(squeeze_text(std::string(300, 'x')), std::string(300, 'x'));
  // The limit applies to the text alone, and the ellipsis is added on top: 301 characters come out
  // as 300 plus the mark.
  EXPECT_EQ(squeeze_text(std::string(301, 'x')), std::string(300, 'x') + "…");
}

}  // namespace
}  // namespace doskel::core
