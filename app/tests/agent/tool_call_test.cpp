#include "app/agent/turn/tool_call.hpp"

#include <gtest/gtest.h>

#include "app/tests/support/app_debug_recorder.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "core/openui/openui_page.hpp"
#include "core/reference/reference_page.hpp"
#include "turn_fixture.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using testing::EventLog;
using testing::PrivacyDouble;
using ToolCall = testing::TurnFixture;

ToolAnswer err(std::string text) { return {std::move(text), true}; }
ToolAnswer res(std::string text) { return {std::move(text), false}; }

TEST_F(ToolCall, ToolsTurnedOffOrNotOfferedNeverRun) {
  turn.tools.turned_off_names = {"read_file"};
  bool ran = false;
  turn.services.run_other_tool = [&](TurnState&, const std::string&, const json&) {
    ran = true;
    return ToolAnswer{"ran", false};
  };
  EXPECT_EQ(handle_tool_call(turn, "read_file", json{{"path", "/etc/passwd"}}),
            res("`read_file` is turned off by the user in /model-tools; only they can turn it on there."));
  EXPECT_EQ(handle_tool_call(turn, "run_command", json{{"command", "id"}}),
            res("`run_command` is not offered for this request."));
  EXPECT_EQ(handle_tool_call(turn, "find_tools", json{{"purpose", "x"}}),
            res("`find_tools` is not offered for this request."));
  EXPECT_FALSE(ran);

  // A tool granted during the turn runs.
  turn.tools.granted_names = {"run_command"};
  EXPECT_EQ(handle_tool_call(turn, "run_command", json{{"command", "id"}}), res("ran"));
}

TEST_F(ToolCall, ReadReferenceApp) {
  const std::string html = "<p>" + std::string(2000, 'A') + " reference page</p>";
  const std::int64_t id = add_app("Ref", html);
  const std::int64_t gone = id + 1000;
  turn.like_app_ids = {id, gone};
  const std::string first = core::page_reference_chunk(id, html, 0);
  struct Case {
    json input;
    ToolAnswer expected;
  } cases[] = {
      {json::object(), err("App -1 was not named with /like-app in this conversation.")},
      {json{{"id", 1.0}}, err("App -1 was not named with /like-app in this conversation.")},
      {json::parse("{\"id\": 18446744073709551615}"),
       err("App -1 was not named with /like-app in this conversation.")},
      {json{{"id", id}, {"offset", -5}}, res(first)},
      {json{{"id", id}, {"offset", "10"}}, res(first)},
      {json{{"id", id}, {"offset", 3}}, res(core::page_reference_chunk(id, html, 3))},
      {json{{"id", gone}}, err("App " + std::to_string(gone) + " is no longer in the library.")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(handle_tool_call(turn, "read_reference_app", c.input), c.expected) << c.input;
  EXPECT_EQ(first, "<p>[base64, 2000 characters left out] reference page</p>");
}

TEST_F(ToolCall, SetCitationsChecksEveryCitation) {
  auto cite = [](json id, json title = "T", json extra = json::object()) {
    json c = extra;
    c["id"] = id;
    c["title"] = title;
    c["claim"] = "C";
    return c;
  };
  struct Case {
    json citations;
    std::string error;
  } cases[] = {
      {json::array(), "`citations` must be a non-empty array."},
      {json{{"a", 1}}, "`citations` must be a non-empty array."},
      {json::array({cite(1.0)}), "Citation 1: `id` must be a whole number from 1."},
      {json::array({cite(1), cite(0)}), "Citation 2: `id` must be a whole number from 1."},
      {json::array({cite(1, "  ")}), "Citation 1: `title` is required."},
      {json::array({json{{"id", 1}, {"title", "T"}}}), "Citation 1: `claim` is required."},
      {json::array({cite(1, "T", {{"url", 5}})}), "Citation 1: `url` must be a string."},
      {json::array({cite(1, "T", {{"authors", "A"}})}), "Citation 1: `authors` must be an array of strings."},
      {json::array({cite(1, "T", {{"authors", {"A", 2}}})}), "Citation 1: `authors` must be strings."},
      {json::array({cite(2), cite(2)}), "Two citations have the id 2."},
      {json::array({json("x")}), "Citation 1: `id` must be a whole number from 1."},
  };
  turn.citations = "[\"earlier\"]";
  for (const auto& c : cases) {
    EXPECT_EQ(handle_tool_call(turn, "set_citations", json{{"citations", c.citations}}), err(c.error))
        << c.citations;
    EXPECT_EQ(turn.citations, "[\"earlier\"]");
  }
}

TEST_F(ToolCall, SetCitationsKeepsThemSortedAndTrimmed) {
  int saved = 0;
  turn.services.save_citations = [&](TurnState&) { ++saved; };
  const json input = {
      {"citations",
       {{{"id", 3}, {"title", " Three "}, {"claim", "c3"}, {"authors", {"A", "  ", "B"}}},
        {{"id", 1}, {"title", "One"}, {"claim", "c1"}, {"url", "  "}, {"authors", nullptr}},
        {{"id", 2}, {"title", "Two"}, {"claim", "c2"}, {"quote", nullptr}, {"publisher", " P "}}}}};
  EXPECT_EQ(handle_tool_call(turn, "set_citations", input), res("3 citations recorded with the app."));
  EXPECT_EQ(json::parse(*turn.citations), json::parse(R"([{"claim":"c1","id":1,"title":"One"},
                            {"claim":"c2","id":2,"publisher":"P","title":"Two"},
                            {"authors":["A","B"],"claim":"c3","id":3,"title":"Three"}])"));
  // No app waits to be saved, so they are stored at once; otherwise they
  // wait for the app.
  EXPECT_EQ(saved, 1);
  turn.app_save_pending = true;
  EXPECT_EQ(handle_tool_call(turn, "set_citations", input).is_error, false);
  EXPECT_EQ(saved, 1);
}

TEST_F(ToolCall, RenderOpenUiKeepsTheProgramOnScreen) {
  EventLog renders("agent://render");
  turn.openui = {true, "a = 1"};

  // "true" as text is no patch: the code is the whole program.
  auto answer =
      handle_tool_call(turn, "render_openui", json{{"code", "b = 2"}, {"patch", "true"}, {"title", "T"}});
  EXPECT_EQ(answer, res("The interface is now on screen."));
  EXPECT_EQ(turn.openui.program, "b = 2");
  ASSERT_TRUE(turn.page);
  EXPECT_EQ(turn.page->html, core::openui_page_html("T", "b = 2"));
  EXPECT_EQ(turn.page->title, "T");

  EXPECT_EQ(handle_tool_call(turn, "render_openui", json{{"code", "c = 3"}, {"patch", true}}).text,
            "The interface is now on screen.");
  EXPECT_EQ(turn.openui.program, "b = 2\nc = 3");

  // A failing call leaves the program as it was.
  EXPECT_EQ(handle_tool_call(turn, "render_openui", json{{"code", " "}, {"patch", true}}),
            err("Missing `code`."));
  EXPECT_EQ(turn.openui.program, "b = 2\nc = 3");

  // A call into the window the person chose leaves window 0's program alone.
  turn.target_window = 2;
  turn.services.place_in_window = [](TurnState&, std::uint32_t, const std::string&, const std::string&) {
    return Result<std::string>("Windows: 0, 2.");
  };
  EXPECT_EQ(handle_tool_call(turn, "render_ui", json{{"html", "<p>x</p>"}}).is_error, false);
  EXPECT_EQ(turn.openui.program, "b = 2\nc = 3");
  turn.target_window.reset();

  EXPECT_EQ(handle_tool_call(turn, "render_ui", json{{"html", "<p>plain</p>"}}).is_error, false);
  EXPECT_EQ(turn.openui.program, std::nullopt);
  EXPECT_EQ(renders.payloads().size(), 3u);
}

TEST_F(ToolCall, RenderOpenUiLooksTheProgramUpInTheConversation) {
  using core::llm::ContentPart;
  turn.conversation = {
      {{ContentPart::tool_use("u1", "render_openui", json{{"code", "a = 1"}})}, core::llm::Role::Assistant},
      {{ContentPart::tool_result("u1", "ok")}, core::llm::Role::User},
  };
  EXPECT_EQ(handle_tool_call(turn, "render_openui", json{{"code", "b = 2"}, {"patch", true}}).is_error,
            false);
  EXPECT_EQ(turn.openui.program, "a = 1\nb = 2");
}

TEST_F(ToolCall, InvalidJsonGivesOnlyItsText) {
  const json input = {{"__invalid_json", "{\"html\": \"<p>cut"}};
  for (const char* name :
       {"render_ui", "render_openui", "set_citations", "read_reference_app", "read_file"}) {
    auto answer = handle_tool_call(turn, name, input);
    EXPECT_TRUE(answer.is_error) << name;
    EXPECT_EQ(answer.text,
              "INVALID_JSON: the tool input was not valid JSON (it may have been cut off). Call the tool "
              "again with "
              "the complete input.")
        << name;
  }
  EXPECT_FALSE(turn.page);
}

TEST_F(ToolCall, PrivacyScrubsOrdinaryResults) {
  PrivacyDouble privacy;
  turn.services.run_other_tool = [](TurnState&, const std::string&, const json&) {
    return ToolAnswer{"Owner: ann@example.org, since 2020", false};
  };
  // Off: the text reaches the model as it is and nothing is logged.
  EXPECT_EQ(handle_tool_call(turn, "read_file", json{{"path", "a"}}).text,
            "Owner: ann@example.org, since 2020");

  turn.privacy_on = true;
  turn.privacy = &privacy;
  turn.endpoint.emplace();
  turn.endpoint->provider = *core::llm::parse_provider("anthropic");
  turn.endpoint->model = "claude-x";
  auto answer = handle_tool_call(turn, "read_file", json{{"path", "a"}});
  EXPECT_FALSE(answer.is_error);
  EXPECT_EQ(answer.text.find("ann@example.org"), std::string::npos);
  EXPECT_TRUE(answer.text.starts_with("Owner: [email-")) << answer.text;
  ASSERT_EQ(privacy.entries.size(), 1u);
  EXPECT_EQ(privacy.entries[0].task, 7u);
  EXPECT_EQ(privacy.entries[0].kind, "tool");
  EXPECT_EQ(privacy.entries[0].source, "read_file");
  EXPECT_EQ(privacy.entries[0].endpoint, "anthropic/claude-x");
  EXPECT_EQ(privacy.entries[0].text, answer.text);

  // Citations and reference pages do not pass through it.
  EXPECT_EQ(handle_tool_call(turn, "read_reference_app", json::object()).is_error, true);
  EXPECT_EQ(privacy.entries.size(), 1u);

  // A scrubber that fails sends nothing of the result.
  privacy.broken = true;
  EXPECT_EQ(handle_tool_call(turn, "read_file", json{{"path", "a"}}),
            err("Privacy is on, but its placeholders can't be opened (locked)."));
  turn.privacy = nullptr;
  EXPECT_TRUE(handle_tool_call(turn, "read_file", json{{"path", "a"}}).is_error);
}

TEST_F(ToolCall, OrdinaryCallsAreReportedOnTheDebugFeed) {
  testing::app_debug_recorder().clear();
  turn.openui = {true, std::nullopt};
  handle_tool_call(turn, "render_openui", json{{"code", "a = 1"}, {"title", "T"}});
  handle_tool_call(turn, "render_ui", json{{"html", " "}});
  handle_tool_call(turn, "read_reference_app", json{{"id", 3}});
  handle_tool_call(turn, "set_citations", json{{"citations", json::array()}});

  std::vector<json> tools;
  for (const auto& event : debug_recorder()->backlog())
    if (event["kind"] == "tool") tools.push_back(event["data"]);
  ASSERT_EQ(tools.size(), 2u);
  // The OpenUI call is reported as the render_ui call it became.
  EXPECT_EQ(tools[0], (json{{"task", 7},
                            {"name", "render_ui"},
                            {"input", {{"title", "T"}, {"html", core::openui_page_html("T", "a = 1")}}},
                            {"result", "The interface is now on screen."},
                            {"is_error", false}}));
  EXPECT_EQ(tools[1], (json{{"task", 7},
                            {"name", "render_ui"},
                            {"input", {{"html", " "}}},
                            {"result", "Missing `html`."},
                            {"is_error", true}}));
}

}  // namespace
}  // namespace doskel::app
