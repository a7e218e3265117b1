/*
 * Opens built-in samples with `open_sample` and follows them into the library, the page store and
 * the conversation of task 1. Signed in, a sample becomes a library app once and is reused after
 * that; signed out, its page is shown and nothing is stored. The tests compare the page drawn with
 * the catalogue's own HTML and count the stored rows with SQL.
 */
#include <gtest/gtest.h>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/library/samples/sample_catalogue.hpp"
#include "app/commands/samples/sample_commands.hpp"
#include "app/commands/session_commands.hpp"

namespace doskel::app::testing {
namespace {

class OpenSample : public TurnTaskFixture {
 protected:
  OpenSample() : dispatcher(*runtime) {
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
    register_sample_commands(dispatcher);
  }

  Answer open(const std::string& sample, const std::string& prompt = "a loan calculator") {
    return call_and_wait(
        dispatcher, "open_sample",
        {{"token", state.session_token}, {"task", 1}, {"sample", sample}, {"prompt", prompt}});
  }

  Dispatcher dispatcher;
  Heard render{"agent://render"}, done{"agent://done"};
};

TEST_F(OpenSample, KeepsOneLibraryAppPerSampleAndShowsItAfresh) {
  // The spaces around the request are trimmed, as the expected prompt shows.
  const Answer first = open("loan", "  a loan calculator ");
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, (json{{"title", "Loan Calculator"}, {"prompt", "a loan calculator"}, {"path", ""}}));
  // The second open must draw the page again but reuse the stored app: two render events, one row.
  ASSERT_TRUE(open("loan").ok);

  EXPECT_EQ(query("SELECT provider, model, title FROM apps"),
            (std::vector<std::vector<Cell>>{{"sample", "", "Loan Calculator"}}));
  ASSERT_EQ(render.payloads().size(), 2u);
  EXPECT_EQ(state.pages.page_html(render.payloads()[1]["id"]), std::string(find_sample("loan")->html));
  auto conversation = task_session(state, 1)->conversation_state.lock();
  EXPECT_EQ(conversation->requests, std::vector<std::string>{"a loan calculator"});
  ASSERT_TRUE(conversation->current_app);
  EXPECT_EQ(conversation->current_app->title, "Loan Calculator");
}

TEST_F(OpenSample, RefusesUnknownIdsAndBusyTasksAndFallsBackToTheTitle) {
  // Ids are matched exactly, so "Loan" is unknown although "loan" exists.
  for (const char* id : {"Loan", "x"}) EXPECT_EQ(open(id).value, "Unknown sample.") << id;

  // A request of nothing but white space counts as none, and the sample's title takes its place.
  const Answer blank = open("split", " \t ");
  ASSERT_TRUE(blank.ok) << blank.value;
  EXPECT_EQ(blank.value["prompt"], "Dinner Bill Splitter");

  // The busy text comes before the catalogue is asked.
  task_session(state, 1)->turn.set(TurnHandle{});
  EXPECT_EQ(open("x").value, "Still working on the previous request. Press Esc to stop it.");
  // The one row is the bill splitter opened above; neither the unknown ids nor the busy task added
  // any.
  EXPECT_EQ(query("SELECT count(*) FROM apps").at(0).at(0), "1");
}

TEST_F(OpenSample, SignedOutOfTheServerItShowsThePageWithoutStoringIt) {
  sign_in(state, std::nullopt);
  const Answer shown = open("cat-catch");
  ASSERT_TRUE(shown.ok) << shown.value;
  EXPECT_EQ(shown.value["title"], "Cat Catch");
  EXPECT_EQ(query("SELECT count(*) FROM apps").at(0).at(0), "0");
  ASSERT_EQ(render.payloads().size(), 1u);
  const std::string page = render.payloads()[0]["id"];
  EXPECT_TRUE(page.starts_with("sample_brisel-")) << page;
  // The prefix is followed by exactly 32 characters. This page has no library app behind it, so it
  // gets an id of its own.
  EXPECT_EQ(page.size(), std::string("sample_brisel-").size() + 32);
  EXPECT_EQ(state.pages.page_html(page), std::string(find_sample("cat-catch")->html));
  EXPECT_EQ(done.payloads().at(0)["text"], "Showed a sample.");
  // With nothing stored there is no app id to point to, so the task has no current app.
  EXPECT_FALSE(task_session(state, 1)->conversation_state.lock()->current_app);
}

}  // namespace
}  // namespace doskel::app::testing
