// The details of the app on a task's screen, through the dispatcher, over a
// real library file.
#include <gtest/gtest.h>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/tests/support/forwarding_store.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/library/app_details_commands.hpp"
#include "app/commands/session_commands.hpp"
#include "core/pages/pretty_print_html.hpp"

namespace doskel::app::testing {
namespace {

// The exact texts the commands answer with. kNoApp is for a task that shows no app, kGone for one
// whose app has since been deleted from the library.
constexpr const char* kGone = "That app is no longer in the library.";
constexpr const char* kNoApp = "Open or build an app first.";
constexpr const char* kCompleted = "This app is marked completed. Mark it editable to change it.";

// Puts a library app on task 1's screen and drives the commands as a caller would, by name and
// with JSON arguments. The tests then look at the store and the session directly to see what a
// command really changed.
class AppDetails : public TurnTaskFixture {
 protected:
  AppDetails() : dispatcher(*runtime) {
    // The commands are called with this token, which run() copies into every request.
    state.session_token = make_session_token();
    register_session_commands(dispatcher, state);
    register_app_details_commands(dispatcher);
  }

  // A library app made from two requests, put on task 1's screen.
  std::int64_t on_screen(const std::string& title, const std::string& html = "<p>plants</p>") {
    // The arrow in the prompt separates the two requests; tests below check which commands give
    // back the first one alone and which the whole text.
    auto id = state.store->insert_app("a plant log \u2192 with dates", title, html, "local", "m1", "en");
    EXPECT_TRUE(id);
    task_session(state, 1)->conversation_state.lock()->current_app = CurrentApp{*id, title};
    return *id;
  }

  Answer run(const std::string& name, json args = json::object()) {
    // The token is always overwritten, while a task given by the test is kept; otherwise the call
    // goes to task 1.
    args["token"] = state.session_token;
    if (!args.contains("task")) args["task"] = 1;
    return call_and_wait(dispatcher, name, args);
  }

  // The first value() unwraps the read and the second the app itself, so this is only for an id
  // that is in the library.
  std::string title_of(std::int64_t id) { return state.store->meta(id).value().value().title; }

  Dispatcher dispatcher;
};

TEST_F(AppDetails, NamesAreCleanedToOneShortLineAndBlankOnesRefused) {
  const auto id = on_screen("Plant log");
  const std::string hundred(100, 'a');
  // An empty `stored` marks a name that must be refused. Otherwise the name loses its markup and
  // later lines, and runs of blanks become one space. A name of 100 letters is cut to 80 plus an
  // ellipsis.
  const struct {
    std::string typed;
    std::string stored;
  } cases[] = {
      {"<b>", ""},
      {"  \n\t ", ""},
      {"  Herb   garden \nsecond line", "Herb garden"},
      {"Tidy <i>list</i>", "Tidy"},
      {hundred, std::string(80, 'a') + "\u2026"},
  };
  for (const auto& c : cases) {
    const Answer renamed = run("rename_current_app", {{"title", c.typed}});
    const Answer copied = run("duplicate_current_app", {{"title", c.typed}});
    if (c.stored.empty()) {
      EXPECT_EQ(renamed.value, "The name cannot be empty.") << c.typed;
      EXPECT_EQ(copied.value, "The name cannot be empty.") << c.typed;
      continue;
    }
    ASSERT_TRUE(renamed.ok) << renamed.value;
    EXPECT_EQ(renamed.value, c.stored);
    EXPECT_EQ(title_of(id), c.stored);
    // The copy's name is compared with the name just given, so it is refused.
    EXPECT_EQ(copied.value, "Give the copy a different name.");
  }
  // Task 2 has no app on its screen. After the deletion, task 1 still points at an id the library
  // no longer has, which gives the other message.
  EXPECT_EQ(run("rename_current_app", {{"title", "x"}, {"task", 2}}).value, kNoApp);
  ASSERT_TRUE(state.store->delete_current(id));
  EXPECT_EQ(run("rename_current_app", {{"title", "x"}}).value, kGone);
}

TEST_F(AppDetails, ThumbnailIsCheckedBeforeTheAppIsLookedUp) {
  const std::string prefix = "data:image/png;base64,";
  // The limit covers the whole string, prefix included: 22 characters of prefix and 299,978
  // letters make 300,000, which still fits. One more is refused. The start must match exactly, so
  // a leading space is refused too.
  const std::string exact = prefix + std::string(300'000 - prefix.size(), 'A');
  const struct {
    std::string thumb;
    bool fits;
  } cases[] = {
      {exact, true},
      {exact + "A", false},
      {"data:image/", true},
      {"data:text/plain,hi", false},
      {" data:image/png;base64,AA", false},
      {"", false},
  };
  // Task 2 shows nothing: a thumbnail that fits gets as far as the app look-up.
  for (const auto& c : cases)
    EXPECT_EQ(run("set_current_app_thumb", {{"task", 2}, {"thumb", c.thumb}}).value,
              c.fits ? kNoApp : "That screenshot cannot be saved.")
        << c.thumb.size();

  const auto id = on_screen("Plant log");
  // The largest thumbnail allowed is stored unchanged, not shortened.
  const Answer stored = run("set_current_app_thumb", {{"thumb", exact}});
  ASSERT_TRUE(stored.ok) << stored.value;
  EXPECT_TRUE(stored.value.is_null());
  EXPECT_EQ(state.store->app_thumb(id).value(), std::optional<std::string>(exact));
}

TEST_F(AppDetails, CompletedMarkFreezesTheCodeButNotTheName) {
  // With no app on the screen this question is answered with false instead of an error.
  EXPECT_EQ(run("current_app_completed").value, false);
  const auto id = on_screen("Plant log");
  EXPECT_EQ(run("set_current_app_completed", {{"completed", true}}).value, true);
  EXPECT_EQ(run("current_app_completed").value, true);

  EXPECT_EQ(run("save_current_app_source", {{"html", "<p>new</p>"}}).value, kCompleted);
  // This is the code already stored. It is refused all the same, so the mark is checked before the
  // command looks for a change.
  EXPECT_EQ(run("save_current_app_source", {{"html", "<p>plants</p>"}}).value, kCompleted);
  EXPECT_EQ(run("rename_current_app", {{"title", "Frozen log"}}).value, "Frozen log");

  EXPECT_EQ(run("set_current_app_completed", {{"completed", false}}).value, false);
  EXPECT_TRUE(run("save_current_app_source", {{"html", "<p>new</p>"}}).ok);
  EXPECT_EQ(state.store->get(id).value()->html, "<p>new</p>");
}

TEST_F(AppDetails, SavingChangedCodeShowsTheNewVersionAndUnchangedCodeDoesNothing) {
  const auto id = on_screen("Plant log");
  // The inserted app is version 1 and the loop adds 2 to 6, so the next save must become version
  // 7.
  for (int n = 2; n <= 6; ++n)
    ASSERT_TRUE(state.store->edit_app(id, "step", "<p>v" + std::to_string(n) + "</p>", std::nullopt));
  // Created before the commands run, so that what they send is collected.
  Heard done{"agent://done"}, render{"agent://render"};
  // A real save changes the session's name. Comparing with this value shows that saving unchanged
  // code left the session alone.
  const std::string name_before = task_session(state, 1)->session_name();

  const Answer same = run("save_current_app_source", {{"html", "<p>v6</p>"}});
  ASSERT_TRUE(same.ok) << same.value;
  EXPECT_TRUE(same.value.is_null());
  EXPECT_TRUE(done.payloads().empty());
  EXPECT_EQ(task_session(state, 1)->session_name(), name_before);

  EXPECT_EQ(run("save_current_app_source", {{"html", " \n\t"}}).value, "The code cannot be empty.");

  const Answer saved = run("save_current_app_source", {{"html", "<p>mine</p>"}});
  ASSERT_TRUE(saved.ok) << saved.value;
  // The answer carries the first request only, although the stored prompt holds both.
  EXPECT_EQ(saved.value, (json{{"title", "Plant log"}, {"prompt", "a plant log"}, {"path", ""}}));
  ASSERT_EQ(done.payloads().size(), 1u);
  EXPECT_EQ(done.payloads()[0]["text"],
            "Your changes to the code are saved as version 7, now the current app.");
  // The event carries a page id, and the page itself is fetched from the registry. Taking the
  // first payload also proves that the unchanged save showed nothing, since its page would have
  // come first.
  EXPECT_EQ(state.pages.page_html(render.payloads().at(0)["id"]), "<p>mine</p>");
  EXPECT_NE(task_session(state, 1)->session_name(), name_before);
  // Versions come newest first. The edit is also appended to the app's prompt, as a further step
  // after an arrow.
  const auto versions = state.store->versions(id).value().value();
  EXPECT_EQ(versions.versions.front().version, 7);
  EXPECT_EQ(versions.versions.front().kind, "edited");
  EXPECT_TRUE(versions.prompt.ends_with(" \u2192 Edited the code")) << versions.prompt;
  {
    // The block ends the lock on the conversation before the next command runs for the same task.
    auto conversation = task_session(state, 1)->conversation_state.lock();
    EXPECT_EQ(conversation->requests, std::vector<std::string>{"a plant log"});
    EXPECT_EQ(conversation->current_app->id, id);
  }

  // The source view reads the code laid out one element per line.
  const Answer source = run("current_app_source");
  ASSERT_TRUE(source.ok) << source.value;
  EXPECT_EQ(source.value, core::pretty_print_html("<p>mine</p>"));
}

TEST_F(AppDetails, CopyTakesWindowsCitationsAndThumbnailButNotTheName) {
  const auto id = on_screen("Plant Log", "<p>plants</p>");
  core::screen::TiledScreen layout;
  // Builds a real window layout, so that the comparison further down covers windows, columns and
  // tree together.
  ASSERT_TRUE(core::screen::screen_put_window(layout, 1, {"notes", "<i>n</i>", false}, std::nullopt, 4));
  const store::Windows windows{layout.windows, layout.columns, layout.tree};
  ASSERT_TRUE(state.store->set_windows(id, windows));
  ASSERT_TRUE(state.store->set_app_citations(id, R"([{"title":"Herbs"}])"));
  ASSERT_TRUE(state.store->set_app_thumb(id, "data:image/png;base64,AA"));

  // The names are compared without regard to case or surrounding blanks, so all three count as the
  // app's own.
  for (const char* same : {"plant log", "  PLANT LOG  ", "Plant Log"})
    EXPECT_EQ(run("duplicate_current_app", {{"title", same}}).value, "Give the copy a different name.")
        << same;

  const Answer copied = run("duplicate_current_app", {{"title", "  Plant log 2 "}});
  ASSERT_TRUE(copied.ok) << copied.value;
  const std::int64_t copy = copied.value["id"];
  EXPECT_NE(copy, id);
  EXPECT_EQ(copied.value["title"], "Plant log 2");
  const auto cached = state.store->get(copy).value().value();
  EXPECT_EQ(cached.html, "<p>plants</p>");
  EXPECT_EQ(cached.windows, windows);
  EXPECT_EQ(state.store->app_citations(copy).value(), std::optional<std::string>(R"([{"title":"Herbs"}])"));
  EXPECT_EQ(state.store->app_thumb(copy).value(), std::optional<std::string>("data:image/png;base64,AA"));
  // The copy keeps the whole prompt, both requests included.
  EXPECT_EQ(state.store->meta(copy).value()->prompt, "a plant log \u2192 with dates");
  EXPECT_EQ(state.store->versions(copy).value()->versions.size(), 1u);
  // The task stays on the app that was copied.
  EXPECT_EQ(task_session(state, 1)->conversation_state.lock()->current_app->id, id);
}

// Citations that cannot be copied leave the copy in place and say so.
class NoCitationStore final : public store::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  // Fails this one write. The copy itself and the thumbnail go on to the wrapped store.
  Result<bool> set_app_citations(std::int64_t, const std::string&) override { return fail("disk full"); }
};

TEST_F(AppDetails, ACopyWhoseExtrasFailStaysAndTheFailureIsReported) {
  const auto id = on_screen("Plant log");
  // Both extras are set before the store is wrapped, since the wrapper would refuse the citations.
  ASSERT_TRUE(state.store->set_app_citations(id, "[]"));
  ASSERT_TRUE(state.store->set_app_thumb(id, "data:image/png;base64,AA"));
  // The wrapper is built around the old store before the assignment replaces it, so the app on the
  // screen is still found.
  state.store = std::make_shared<NoCitationStore>(state.store);

  ::testing::internal::CaptureStderr();
  // The command still succeeds, because the copy exists by then; the failed extra is only written
  // to stderr, which is captured around this call alone.
  const Answer copied = run("duplicate_current_app", {{"title", "Second log"}});
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(copied.ok) << copied.value;
  const std::int64_t copy = copied.value["id"];
  EXPECT_EQ(err, "Brisel: copied app " + std::to_string(id) + " as " + std::to_string(copy) +
                     " without all its extras: disk full\n");
  EXPECT_EQ(title_of(copy), "Second log");
  // It stopped at the failure: the thumbnail did not follow.
  EXPECT_EQ(state.store->app_thumb(copy).value(), std::nullopt);
}

TEST_F(AppDetails, CitationsAreAnArrayWhateverWasStored) {
  const auto id = on_screen("Plant log");
  // The case without citations has to stay first: nothing in the loop removes a stored value, so
  // each later case overwrites the one before. Valid JSON that is not an array, such as "{}",
  // gives an empty list just as broken text does.
  const struct {
    std::optional<std::string> stored;
    json citations;
  } cases[] = {
      {std::nullopt, json::array()},
      {"{}", json::array()},
      {"not json", json::array()},
      {R"([{"title":"Herbs","url":"https://example.org"}])",
       json::parse(R"([{"title":"Herbs","url":"https://example.org"}])")},
  };
  for (const auto& c : cases) {
    if (c.stored) {
      ASSERT_TRUE(state.store->set_app_citations(id, *c.stored));
    }
    const Answer answer = run("app_citations");
    ASSERT_TRUE(answer.ok) << answer.value;
    EXPECT_EQ(answer.value, (json{{"title", "Plant log"}, {"citations", c.citations}}))
        << c.stored.value_or("none");
  }
}

TEST_F(AppDetails, SavingWhatIsOnScreenAddsAPageOnlyOnce) {
  // The screen below is described with an empty title, so the name "Clock" has to come from the
  // page's own title element.
  const std::string page = state.pages.register_page(1, "<html><title>Clock</title><p>tick</p></html>");
  const json screen{{"kind", "widget"}, {"id", page}, {"title", ""}};
  const Answer first = run("save_to_cache", {{"screen", screen}});
  ASSERT_TRUE(first.ok) << first.value;
  EXPECT_EQ(first.value, (json{{"title", "Clock"}, {"added", true}}));
  // The second save finds the page already in the library. It answers with the same title and adds
  // nothing.
  EXPECT_EQ(run("save_to_cache", {{"screen", screen}}).value, (json{{"title", "Clock"}, {"added", false}}));
  EXPECT_EQ(state.store->list_apps().value().size(), 1u);
}

TEST_F(AppDetails, CategoriesMustBeKnown) {
  const auto id = on_screen("Plant log");
  // Taken from the store, so that the test does not depend on any category's name.
  const std::string known = state.store->categories().value().front();
  EXPECT_EQ(run("set_current_app_category", {{"category", known}}).value, true);
  // No app has this id. With a known category that is answered with false, whereas an unknown
  // category is an error even for an app that exists.
  EXPECT_EQ(run("set_app_category", {{"id", id + 100}, {"category", known}}).value, false);
  EXPECT_EQ(run("set_app_category", {{"id", id}, {"category", "no-such"}}).value,
            "Unknown category \u201cno-such\u201d.");
}

}  // namespace
}  // namespace doskel::app::testing
