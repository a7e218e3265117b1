#include "app/publishing/site_pages.hpp"

#include "app/state/account/session_keeping.hpp"
#include "app/tests/publishing/site_fixture.hpp"
#include "base/text/ascii.hpp"

namespace doskel::app::testing {
namespace {

using store::ojson;

store::SitePage site_page(const std::string& slug, std::optional<std::string> url = std::nullopt) {
  return store::SitePage{slug, "Title " + slug, 1'700'000'000, std::move(url), std::nullopt};
}

class SitePages : public SiteTask {};

TEST_F(SitePages, EveryCommandAsksForASignInFirst) {
  // The library here and no web session: the default server's client.
  set_web_client_server(server.base());
  app_on_screen();
  const struct {
    std::string name;
    json args;
  } cases[] = {
      {"publish_set_handle", {{"handle", "ada"}}}, {"publish_current_app", {{"slug", "p"}}},
      {"unpublish_page", {{"slug", "p"}}},         {"published_pages", json::object()},
      {"current_app_pages", json::object()},
  };
  for (const auto& c : cases) EXPECT_EQ(refused(c.name, c.args), kSignInToPublishText) << c.name;
  EXPECT_TRUE(site_calls().empty());
  set_web_client_server("");
}

TEST_F(SitePages, TheHandleIsTheServersAnswerOrTheOneSent) {
  signed_in();
  EXPECT_EQ(ok("publish_set_handle", {{"handle", "ada"}}), "ada");
  EXPECT_EQ(server.site().handle_of("u1"), "ada");
  // Sent exactly as given; the server's refusal in its own words.
  EXPECT_EQ(refused("publish_set_handle", {{"handle", " Ada "}}),
            "A handle is 3 to 30 small letters, digits or dashes.");
  EXPECT_EQ(ojson::parse(server.requests_to("/v1/site/handle").back().body), ojson({{"handle", " Ada "}}));
  server.site().set_handle("u2", "bob");
  EXPECT_EQ(refused("publish_set_handle", {{"handle", "bob"}}), "That handle is taken.");

  for (const char* body : {"[\"ada-2\"]", "", "not json", "{\"handle\":7}"}) {
    server.script("PUT", "/v1/site/handle", site_answer(200, body, "application/json"));
    EXPECT_EQ(ok("publish_set_handle", {{"handle", "ada-2"}}), "ada-2") << body;
  }
  server.script("PUT", "/v1/site/handle", site_answer(200, R"({"handle":"ada-3"})", "application/json"));
  EXPECT_EQ(ok("publish_set_handle", {{"handle", "ada-2"}}), "ada-3");
}

TEST_F(SitePages, PagesListWithTheAppTheyCameFrom) {
  signed_in();
  server.site().set_handle("u1", "ada");
  const std::int64_t shown = app_on_screen();
  const std::int64_t other = state.store->insert_app("r", "Other", "<p>o</p>", "local", "m1", "").value();
  const std::int64_t deleted = state.store->insert_app("r", "Gone", "<p>g</p>", "local", "m1", "").value();
  ASSERT_TRUE(state.store->delete_app(deleted));
  const struct {
    std::string slug;
    std::optional<std::string> note;
    std::optional<std::int64_t> app_id;
  } pages[] = {
      {"Second", std::to_string(shown), shown},
      {"other", "+" + std::to_string(other), other},
      {"deleted", std::to_string(deleted), std::nullopt},
      {"spaced", " " + std::to_string(shown), std::nullopt},
      {"unknown", std::nullopt, std::nullopt},
      {"first", std::to_string(shown), shown},
  };
  for (const auto& page : pages) {
    server.site().add_page(
        "u1", site_page(page.slug, page.slug == "other" ? std::optional<std::string>("https://x.example/o")
                                                        : std::nullopt));
    if (page.note) state.store->meta_set("published:" + ascii_lower(page.slug), *page.note);
  }

  const json listed = ok("published_pages")["pages"];
  ASSERT_EQ(listed.size(), std::size(pages));
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(listed[i]["slug"], pages[i].slug);
    EXPECT_EQ(listed[i]["app_id"], pages[i].app_id ? json(*pages[i].app_id) : json()) << pages[i].slug;
  }
  // A page without an address gets the site's; one with keeps it. The
  // fields in their order, as the page receives them.
  const std::string text = sent("published_pages");
  EXPECT_TRUE(
      text.starts_with(R"({"pages":[{"slug":"Second","title":"Title Second","published_at":1700000000,)"
                       R"("url":"https://pages.example.org/ada/Second","gun":null,"app_id":)" +
                       std::to_string(shown) + "},"))
      << text;
  EXPECT_EQ(listed[1]["url"], "https://x.example/o");

  // The app on screen's pages, in site order.
  const json mine = ok("current_app_pages");
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0]["slug"], "Second");
  EXPECT_EQ(mine[1]["slug"], "first");

  // Without a handle the server's address stands, or none.
  server.site().set_handle("u1", std::nullopt);
  const json bare = ok("published_pages")["pages"];
  EXPECT_EQ(bare[0]["url"], json());
  EXPECT_EQ(bare[1]["url"], "https://x.example/o");
}

TEST_F(SitePages, UnpublishingForgetsThePagesNotes) {
  signed_in();
  server.site().set_handle("u1", "ada");
  const std::int64_t app = app_on_screen();
  const std::string app_key = "published-app:" + std::to_string(app);
  auto noted = [&](const std::string& last) {
    state.store->meta_set("published:my-page", std::to_string(app));
    state.store->meta_set("published-gun:my-page", "k/u");
    state.store->meta_set(app_key, last);
  };
  auto notes = [&] {
    return std::vector<std::optional<std::string>>{note("published:my-page"), note("published-gun:my-page"),
                                                   note(app_key)};
  };

  // A failed take-down leaves the notes.
  noted("my-page");
  server.site().add_page("u1", site_page("My-Page"));
  server.script("DELETE", "/v1/site/apps/My-Page", site_answer(500, "busy"));
  EXPECT_EQ(refused("unpublish_page", {{"slug", " My-Page "}}),
            "the API server at " + server.base() + " answered 500 busy");
  EXPECT_EQ(notes(), (std::vector<std::optional<std::string>>{std::to_string(app), "k/u", "my-page"}));
  server.unscript("DELETE", "/v1/site/apps/My-Page");

  // In capitals, trimmed: the page goes, and with it every note of it.
  EXPECT_EQ(ok("unpublish_page", {{"slug", " My-Page "}}), json());
  EXPECT_TRUE(server.site().pages_of("u1").empty());
  EXPECT_EQ(notes(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, std::nullopt}));

  // Already gone (404) counts as done; the app's note naming another page
  // stays; its data goes too when asked.
  noted("other-page");
  EXPECT_EQ(ok("unpublish_page", {{"slug", "my-page"}, {"deleteData", true}}), json());
  EXPECT_EQ(notes(), (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt, "other-page"}));
  server.site().add_page("u1", site_page("kept"));
  ok("unpublish_page", {{"slug", "kept"}, {"deleteData", true}});
  ok("unpublish_page", {{"slug", "kept"}, {"deleteData", false}});
  EXPECT_EQ(server.site().data_deleted("u1"), std::vector<std::string>{"kept"});
  EXPECT_EQ(site_calls(),
            (std::vector<std::string>{"DELETE /v1/site/apps/My-Page", "DELETE /v1/site/apps/My-Page",
                                      "DELETE /v1/site/apps/my-page?data=delete",
                                      "DELETE /v1/site/apps/kept?data=delete", "DELETE /v1/site/apps/kept"}));

  // A slug is one path segment whatever it holds.
  ok("unpublish_page", {{"slug", "../x?data=delete#y"}});
  const auto last = server.requests().back();
  EXPECT_EQ(last.path, "/v1/site/apps/../x?data=delete#y");
  EXPECT_EQ(last.query, "");
}

TEST(PageNotes, AnAppIdIsASignedNumberWithNothingAround) {
  const struct {
    std::string value;
    std::optional<std::int64_t> id;
  } cases[] = {
      {"12", 12},
      {"+12", 12},
      {"-3", -3},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {" 12", std::nullopt},
      {"12 ", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(publishing::note_app_id(c.value), c.id) << "'" << c.value << "'";
}

TEST_F(SitePages, TheLookupSpreadsItsReadsOverAtMostEightRuns) {
  const std::int64_t app = state.store->insert_app("r", "A", "<p>a</p>", "local", "m1", "").value();
  for (const auto& [count, runs] : std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{
           {9, {2, 2, 2, 2, 1}}, {16, {2, 2, 2, 2, 2, 2, 2, 2}}, {3, {1, 1, 1}}, {17, {3, 3, 3, 3, 3, 2}}}) {
    std::vector<std::string> keys;
    for (std::size_t i = 0; i < count; ++i) {
      keys.push_back("published:p" + std::to_string(i));
      state.store->meta_set(keys.back(), i % 2 ? std::to_string(app) : "x");
    }
    std::vector<std::size_t> seen;
    const auto ids =
        publishing::page_app_lookup(*state.store, keys, [&](std::size_t run) { seen.push_back(run); });
    EXPECT_EQ(seen, runs) << count;
    ASSERT_EQ(ids.size(), count);
    for (std::size_t i = 0; i < count; ++i)
      EXPECT_EQ(ids[i], i % 2 ? std::optional<std::int64_t>(app) : std::nullopt) << i;
  }
  EXPECT_TRUE(publishing::page_app_lookup(*state.store, {}).empty());
}

}  // namespace
}  // namespace doskel::app::testing
