/*
 * Checks how what is on screen becomes a page that can be kept, and how windows are saved and
 * updated. A Screen record of one of three kinds goes into render_screen_page, which returns a
 * title, a prompt and html, partly taken from the conversation of the task. The other tests read
 * Screen records from JSON, save an app's windows to the store and announce window updates as
 * events. Conversation data counts only while its lock is free, which is why the tests set it
 * through temporaries.
 */
#include <gtest/gtest.h>

#include "app/state/events/events.hpp"
#include "app/agent/screen/screen_page.hpp"
#include "app/agent/screen/screen_windows.hpp"
#include "app/state/app_state.hpp"
#include "core/web/web_page_card.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using core::screen::Screen;

// The fields are kind, id, title, text and url in that order. Each of the three helpers fills
// those its kind uses and leaves the rest empty.
Screen text_screen(std::string text) { return Screen{Screen::Kind::Text, "", "", std::move(text), ""}; }
Screen url_screen(std::string url) { return Screen{Screen::Kind::Url, "", "", "", std::move(url)}; }
Screen widget_screen(std::string id, std::string title) {
  return Screen{Screen::Kind::Widget, std::move(id), std::move(title), "", ""};
}

class ScreenPages : public ::testing::Test {
 protected:
  ScreenPages() {
    auto opened = store::SqliteStore::open((home / "library.sqlite").string());
    EXPECT_TRUE(opened);
    state.store = *opened;
  }
  // Declared before state and so destroyed after it: the directory with the library file outlives
  // the state that holds the store.
  doskel::testing::TempDir home;
  AppState state;
};

TEST_F(ScreenPages, AnAnswerWithoutARequestIsTitledAnswerAndEscaped) {
  // Task 1 has no request yet, so the title falls back to "Answer". The markup in the text has to
  // come out as visible characters, not as elements.
  auto page = render_screen_page(state, 1, text_screen("a <b>bold</b> & \"quoted\" claim"));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->title, "Answer");
  EXPECT_EQ(page->prompt, "");
  EXPECT_EQ(
      page->html,
      "<!doctype html>\n<html><head><title>Answer</title><style>body{display:block;max-width:720px;margin:0 "
      "auto;padding:48px 24px;font-size:18px;line-height:1.65}h1{font-size:22px;font-weight:600}.text{white-"
      "space:pre-wrap;font:inherit;margin:0}</style></head><body><h1>Answer</h1><pre class=\"text\">a "
      "&lt;b&gt;bold&lt;/b&gt; &amp; &quot;quoted&quot; claim</pre></body></html>\n");

  // The first request gives the title, not the latest. The lock is a temporary, so it is free
  // again when the page is rendered.
  task_session(state, 1)->conversation_state.lock()->requests = {"a table of tides", "more"};
  EXPECT_EQ(render_screen_page(state, 1, text_screen("x"))->title, "a table of tides");
}

TEST_F(ScreenPages, AWebAddressIsTitledByItsHost) {
  auto page = render_screen_page(state, 1, url_screen("www.www.example.com/a"));
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->title, "example.com");
  EXPECT_EQ(page->html, core::web_page_card_html("example.com", "https://www.www.example.com/a"));
  // An address of nothing but spaces counts as empty and is refused.
  EXPECT_EQ(render_screen_page(state, 1, url_screen("  ")).error().message, "Enter an address or a search.");
}

TEST(WebPageCard, IsTheLinkPageAndCannotCloseItsScript) {
  // The address appears twice and is escaped in two ways. As visible text it gets HTML entities.
  // Inside the script the closing tag is written with a backslash, which leaves the JavaScript
  // string the same but stops the HTML parser from ending the script there.
  EXPECT_EQ(
      core::web_page_card_html("a&b", "https://x.org/</script>?q=\"1\""),
      "<!doctype html>\n<html><head><title>a&amp;b</title><style>.card{text-align:center;display:flex;flex-"
      "direction:column;gap:12px;align-items:center}.host{font-size:24px;font-weight:600} "
      ".url{color:var(--qemo-"
      "muted);font-size:14px;word-break:break-all}button{padding:10px 20px;border:0;border-radius:var(--qemo-"
      "radius);background:var(--qemo-accent);color:var(--qemo-accent-fg);cursor:pointer}</style></"
      "head><body><div "
      "class=\"card\"><div class=\"host\">a&amp;b</div><div "
      "class=\"url\">https://x.org/&lt;/script&gt;?q=&quot;1&quot;</div><button id=\"open\">Open "
      "page</button></div><script>const url = \"https://x.org/<\\/script>?q=\\\"1\\\"\";const go = () => "
      "doskel.browse(url).catch(() => {});document.getElementById(\"open\").onclick = go; "
      "go();</script></body></html>\n");
  // Not valid UTF-8: no JSON string can hold it.
  EXPECT_NE(core::web_page_card_html("x", "https://x.org/\xff").find("const url = \"\";"), std::string::npos);
}

TEST_F(ScreenPages, AnAppPageIsTitledByTheGivenTheSavedOrItsOwnTitle) {
  // A page id that was not registered is an error, even though a title was given.
  EXPECT_EQ(render_screen_page(state, 1, widget_screen("gone", "T")).error().message,
            "That app is no longer available. Ask for it again.");
  const std::string html = "<html><head><title>Own title</title></head><body>x</body></html>";
  const std::string id = state.pages.register_page(1, html);
  EXPECT_EQ(render_screen_page(state, 1, widget_screen(id, "  Given  "))->title, "Given");
  // A title of spaces counts as none. No app is current yet, so the page's own title element is
  // used.
  EXPECT_EQ(render_screen_page(state, 1, widget_screen(id, "   "))->title, "Own title");

  auto app = state.store->insert_app("tide clock", "Saved title", html, "p", "m", "en");
  ASSERT_TRUE(app) << app.error().message;
  // With a current app, its saved title comes before the page's own. The prompt is not part of
  // what is set here, so "tide clock" has to come from the store.
  task_session(state, 1)->conversation_state.lock()->current_app = CurrentApp{*app, "Saved title"};
  auto page = render_screen_page(state, 1, widget_screen(id, " "));
  EXPECT_EQ(page->title, "Saved title");
  EXPECT_EQ(page->prompt, "tide clock");
  EXPECT_EQ(page->html, html);

  // While a turn holds the screen the saved title and request are unknown.
  auto turn = task_session(state, 1)->conversation_state.lock();
  // The lock is held by this same thread, so the call cannot wait for it; it falls back to the
  // page's own title and an empty prompt.
  page = render_screen_page(state, 1, widget_screen(id, " "));
  EXPECT_EQ(page->title, "Own title");
  EXPECT_EQ(page->prompt, "");
}

TEST(ScreenRecord, ReadingRefusals) {
  struct Case {
    const char* text;
    const char* error;
  };
  // A missing, unknown or repeated field and a value of the wrong type each have their own
  // message. An unknown kind is reported by name together with the kinds that are accepted.
  const Case cases[] = {
      {R"({"kind":"widget","id":"x"})", "missing field `title`"},
      {R"({"id":"x","title":"t"})", "missing field `kind`"},
      {R"({"kind":"video","url":"x"})", "unknown variant `video`, expected one of `widget`, `text`, `url`"},
      {R"({"kind":"widget","id":"x","title":"a","title":"b"})", "duplicate field `title`"},
      {R"({"kind":"text","text":5})", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = core::screen::read_screen_text(c.text);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, c.error);
  }
  // The order of the keys does not matter, and a key the record does not know, here "other", is
  // skipped.
  auto read = core::screen::read_screen_text(R"({"title":"T","other":1,"id":"p1","kind":"widget"})");
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(read->kind, Screen::Kind::Widget);
  EXPECT_EQ(read->id, "p1");
  EXPECT_EQ(read->title, "T");
}

TEST_F(ScreenPages, SavingLeavesOutShellWindows) {
  auto app = state.store->insert_app("clock", "Clock", "<p>clock</p>", "p", "m", "en");
  ASSERT_TRUE(app) << app.error().message;
  ConversationState conversation;
  conversation.current_app = CurrentApp{*app, "Clock"};
  using core::screen::screen_put_window;
  // The last field of the window marks it as a shell window, which is what keeps "Empty" out of
  // the saved app.
  ASSERT_TRUE(screen_put_window(conversation.screen, 1, {"Empty", "<p>e</p>", true}, std::nullopt, 4));
  ASSERT_TRUE(screen_put_window(conversation.screen, 2, {"Chart", "<p>chart</p>", false}, std::nullopt, 4));
  save_app_windows(state, conversation);

  auto stored = state.store->get(*app);
  // Two checks in one: the read succeeded, and it found the app.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->windows.extra, (std::vector<store::Window>{{"Chart", "<p>chart</p>", false}}));
  // In the saved tree 0 is the app and "Chart" has become 1. On screen it was window 2, but
  // numbers close up when the shell window is left out.
  EXPECT_EQ(core::screen::tree_text((*stored)->windows.tree), "right[51% 0, 49% 1]");
  // The screen itself is not changed by saving.
  EXPECT_EQ(conversation.screen.windows.size(), 2u);
}

TEST_F(ScreenPages, UpdatingWindowZeroFailsWithoutAnEvent) {
  int events = 0;
  auto id = event_hub().listen("agent://split", [&](const nlohmann::json&) { ++events; });
  core::screen::TiledScreen screen;
  // Number 0 stands for the app and is refused before anything is announced, so the counter below
  // stays at 0.
  EXPECT_EQ(update_screen_windows(state, 1, screen, 0, "T", "<p>t</p>", std::nullopt, false).error().message,
            "Window 0 is the app itself; use render_ui for it.");
  EXPECT_EQ(events, 0);

  nlohmann::json seen;
  auto id2 = event_hub().listen("agent://split", [&](const nlohmann::json& payload) { seen = payload; });
  // The column count in the event comes from the configuration, so it is set to a known value
  // first.
  state.config.with([](Config& config) { config.window_columns = 1; });
  // The task number given here, 7, has to come back in the event. Window 1 is accepted because it
  // is the next free number on an empty screen.
  ASSERT_TRUE(update_screen_windows(state, 7, screen, 1, "T", "<p>t</p>", std::nullopt, false));
  EXPECT_EQ(seen["columns"], 1);
  EXPECT_EQ(seen["index"], 1);
  EXPECT_EQ(seen["title"], "T");
  EXPECT_EQ(seen["task"], 7);
  // The event carries an id, and the html is registered as a page under it.
  EXPECT_EQ(state.pages.page_html(seen["id"].get<std::string>()), "<p>t</p>");
  // Both listeners refer to local variables of this test, so they must be gone before it returns.
  event_hub().unlisten(id);
  event_hub().unlisten(id2);
}

}  // namespace
}  // namespace doskel::app
