#include "app/publishing/site_publish.hpp"

#include "app/tests/publishing/site_fixture.hpp"
#include "base/text/base64.hpp"

namespace doskel::app::testing {
namespace {

using store::ojson;

constexpr const char* kSharedPage =
    "<p>votes</p><script type=\"application/json\" id=\"doskel-shared\">"
    "{\"votes\":{\"write\":\"visitors\",\"read\":\"public\"}}</script>";

// The files block of a published page.
ojson files_block(const std::string& page) {
  const std::string open = "<script type=\"application/json\" id=\"doskel-files\">";
  const auto at = page.rfind(open);
  if (at == std::string::npos) return ojson();
  const std::string rest = page.substr(at + open.size());
  return ojson::parse(rest.substr(0, rest.rfind("</script>")));
}

class SitePublish : public SiteTask {
 protected:
  json publish(json args) {
    const Answer answer = call("publish_current_app", std::move(args));
    EXPECT_TRUE(answer.ok) << answer.value.dump();
    return answer.value;
  }
  std::string publish_refused(json args) {
    const Answer answer = call("publish_current_app", std::move(args));
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
  }
  // The page the site keeps under `slug`, as its PUT sent it.
  ojson sent_page(const std::string& slug) {
    for (const auto& seen : server.site().pages_of("u1"))
      if (seen.page.slug == slug) return seen.body;
    return ojson();
  }
};

TEST_F(SitePublish, EqualPicturesAreUploadedOnceAndOnlyWhatTheSiteLacks) {
  signed_in();
  server.site().set_handle("u1", "ada");
  const std::int64_t app = app_on_screen("<!-- brisel-app {\"title\":\"Clock\"} -->\n<p>tick</p>", "Clock");
  const std::string kept = site_picture("kept.png");
  const std::string jpg = site_picture("kept.jpg");
  const std::int64_t tagged_id = add_picture("a.png", site_picture("tagged.png"), "image/png");
  const std::int64_t kept_id = add_picture("b.png", kept, "image/png");
  const std::int64_t jpg_id = add_picture("c.jpg", jpg, "image/jpeg");
  const std::string png_sha = sha256_hex(kept), jpg_sha = sha256_hex(jpg);
  const json pictures = {"file:" + std::to_string(tagged_id), "file:" + std::to_string(kept_id),
                         "file:" + std::to_string(jpg_id)};

  // The jpg's upload fails: the png stays on the site, nothing is noted.
  server.script("PUT", "/v1/site/files/" + jpg_sha, site_answer(500, "disk full"));
  EXPECT_EQ(publish_refused({{"slug", "  My-Page "}, {"pictures", pictures}}),
            "the API server at " + server.base() + " answered 500 disk full");
  EXPECT_EQ(site_calls(),
            (std::vector<std::string>{"POST /v1/site/files/missing", "PUT /v1/site/files/" + png_sha,
                                      "PUT /v1/site/files/" + jpg_sha}));
  EXPECT_EQ(ojson::parse(server.requests_to("/v1/site/files/missing")[0].body),
            ojson({{"files", {png_sha, jpg_sha}}}));
  EXPECT_FALSE(note("published:my-page"));

  // The next publish asks again and sends only the jpg.
  server.unscript("PUT", "/v1/site/files/" + jpg_sha);
  const json answer = publish({{"slug", "  My-Page "}, {"pictures", pictures}});
  EXPECT_EQ(site_calls().size(), 6u);
  EXPECT_EQ(site_calls()[4], "PUT /v1/site/files/" + jpg_sha);
  EXPECT_EQ(site_calls()[5], "PUT /v1/site/apps/My-Page");
  EXPECT_EQ(server.site().files_of("u1"),
            (std::map<std::string, std::string>{{png_sha, kept}, {jpg_sha, jpg}}));
  EXPECT_EQ(server.requests_to("/v1/site/files/" + jpg_sha).back().headers["content-type"],
            "application/octet-stream");

  // The page: the HTML without the app file's header, then its block; both
  // equal pictures name the same file.
  const ojson page = sent_page("My-Page");
  EXPECT_EQ(page["title"], "Clock");
  EXPECT_EQ(page["files"], ojson({png_sha, jpg_sha}));
  EXPECT_EQ(page["shared"], ojson({{"gun", nullptr}}));
  const std::string html = page["html"];
  EXPECT_TRUE(html.starts_with("<p>tick</p>\n<script type=\"application/json\" id=\"doskel-files\">"))
      << html;
  const ojson block = files_block(html);
  ASSERT_EQ(block["files"].size(), 3u);
  EXPECT_EQ(block["files"][0]["sha256"], png_sha);
  EXPECT_EQ(block["files"][0]["size"], kept.size());
  EXPECT_EQ(block["files"][1]["sha256"], png_sha);
  EXPECT_EQ(block["files"][2]["mime"], "image/jpeg");

  // The answer and the notes: the app id under the lower-cased slug, the
  // server's slug as it answered it.
  const std::optional<std::string> uid = note("app-uid:" + std::to_string(app));
  ASSERT_TRUE(uid);
  EXPECT_EQ(answer["slug"], "My-Page");
  EXPECT_EQ(answer["title"], "Clock");
  EXPECT_EQ(answer["url"], "https://pages.example.org/ada/My-Page");
  EXPECT_EQ(answer["app"], *uid);
  EXPECT_EQ(answer["gun"], false);
  EXPECT_EQ(note("published:my-page"), std::to_string(app));
  EXPECT_EQ(note("published-app:" + std::to_string(app)), "My-Page");

  // Everything already there: nothing uploaded.
  publish({{"slug", "My-Page"}, {"pictures", pictures}});
  EXPECT_EQ(site_calls().size(), 8u);
  EXPECT_EQ(site_calls()[7], "PUT /v1/site/apps/My-Page");
}

TEST_F(SitePublish, AServerWithoutSiteFilesGetsThePicturesInsideThePage) {
  signed_in();
  server.site().set_handle("u1", "ada");
  app_on_screen();
  const std::string kept = site_picture("kept.png");
  const std::int64_t picture = add_picture("a.png", site_picture("tagged.png"), "image/png");
  for (const int status : {404, 405}) {
    server.script("POST", "/v1/site/files/missing", site_answer(status, "no such thing"));
    publish({{"slug", "inline"}, {"pictures", {"file:" + std::to_string(picture)}}});
    const ojson page = sent_page("inline");
    EXPECT_EQ(page["files"], ojson::array()) << status;
    const ojson block = files_block(page["html"]);
    ASSERT_EQ(block["files"].size(), 1u) << status;
    EXPECT_EQ(block["files"][0]["name"], "a.png");
    EXPECT_EQ(block["files"][0]["data"], encode_base64(kept));
    EXPECT_FALSE(block["files"][0].contains("sha256"));
  }
  EXPECT_TRUE(server.site().files_of("u1").empty());

  // A shared folder's picture cannot travel inside a page.
  ASSERT_TRUE(state.store->add_folder("Photos", home.path().string()));
  std::ofstream(home / "p.png", std::ios::binary) << kept;
  const std::string folder_key = "folder:[\"Photos\",\"p.png\"]";
  EXPECT_EQ(publish_refused({{"slug", "inline"}, {"pictures", {folder_key}}}),
            "\u201CPhotos/p.png\u201D: this server cannot carry pictures from shared folders or the web. "
            "Untick it.");
}

TEST_F(SitePublish, APageGetsASharedSpaceOnlyWithCollectionsAndARelay) {
  signed_in(kRelayHealth);
  server.site().set_handle("u1", "ada");
  const std::int64_t app = app_on_screen(kSharedPage, "Votes");
  const json answer = publish({{"slug", "Votes"}, {"gunOwner", "owner-key"}});
  const std::string uid = note("app-uid:" + std::to_string(app)).value_or("none");
  EXPECT_EQ(sent_page("Votes")["shared"], ojson({{"gun", {{"owner", "owner-key"}, {"uid", uid}}}}));
  EXPECT_EQ(answer["gun"], true);
  EXPECT_EQ(answer["app"], uid);
  EXPECT_EQ(note("published-gun:votes"), "owner-key/" + uid);
  EXPECT_EQ(server.site().pages_of("u1")[0].page.gun, (store::SiteSpace{"owner-key", uid}));

  // Without the key, or on a page without collections, no space; an older
  // space note of the page goes.
  for (const auto& [html, args] : std::vector<std::pair<std::string, json>>{
           {kSharedPage, {{"slug", "Votes"}}},
           {"<p>no collections</p>", {{"slug", "Votes"}, {"gunOwner", "k"}}}}) {
    state.store->meta_set("published-gun:votes", "old/space");
    ASSERT_TRUE(state.store->update_app(app, "change", html, "local", "m1"));
    EXPECT_EQ(publish(args)["gun"], false) << html;
    EXPECT_EQ(sent_page("Votes")["shared"], ojson({{"gun", nullptr}}));
    EXPECT_FALSE(note("published-gun:votes")) << html;
  }
}

TEST_F(SitePublish, AServerWithoutARelayGivesNoSpace) {
  signed_in();
  server.site().set_handle("u1", "ada");
  app_on_screen(kSharedPage, "Votes");
  EXPECT_EQ(publish({{"slug", "Votes"}, {"gunOwner", "owner-key"}})["gun"], false);
  EXPECT_EQ(sent_page("Votes")["shared"], ojson({{"gun", nullptr}}));
}

TEST_F(SitePublish, ABlankTitleAndAnEmptyPictureListFallBack) {
  signed_in();
  server.site().set_handle("u1", "ada");
  app_on_screen("<p>tick</p>", "Stored title");
  const std::int64_t picture = add_picture("a.png", site_picture("kept.png"), "image/png");
  const json answer =
      publish({{"slug", "p"}, {"title", "   "}, {"pictures", json::array()}, {"files", {picture}}});
  EXPECT_EQ(answer["title"], "Stored title");
  const ojson page = sent_page("p");
  EXPECT_EQ(page["html"], "<p>tick</p>");
  EXPECT_EQ(page["files"], ojson::array());
  // The missing-files question goes out even with nothing to ask about.
  EXPECT_EQ(ojson::parse(server.requests_to("/v1/site/files/missing").at(0).body),
            ojson({{"files", ojson::array()}}));

  // `files` alone names stored pictures; a title is trimmed.
  publish({{"slug", "p"}, {"title", " Given "}, {"files", {picture}}});
  EXPECT_EQ(sent_page("p")["title"], "Given");
  EXPECT_EQ(sent_page("p")["files"].size(), 1u);
}

TEST_F(SitePublish, RefusalsComeBeforeAnythingIsSent) {
  const std::int64_t bad = add_picture("x.png", "not a picture at all", "image/png");
  const std::int64_t big = add_picture("big.png", std::string(10'485'761, 'x'), "image/png");

  signed_in();
  app_on_screen();
  const struct {
    json args;
    std::string text;
  } cases[] = {
      {{{"slug", "p"}, {"files", {bad}}}, "\u201Cx.png\u201D: it is not a PNG, JPEG, GIF or WebP picture."},
      {{{"slug", "p"}, {"files", {big}}},
       "\u201Cbig.png\u201D: too large to publish (10 MB; the limit is 10 MB)."},
      {{{"slug", "p"}, {"pictures", {"file:999"}}}, "A picture you chose is no longer there."},
  };
  for (const auto& c : cases) EXPECT_EQ(publish_refused(c.args), c.text) << c.args.dump();
  EXPECT_TRUE(site_calls().empty());

  // The server's own words for a page it refuses.
  EXPECT_EQ(publish_refused({{"slug", "p"}}), "Choose a handle for your site first.");

  const std::int64_t gone = app_on_screen();
  ASSERT_TRUE(state.store->delete_app(gone));
  EXPECT_EQ(publish_refused({{"slug", "p"}}), "That app is no longer in the library.");
  task_session(state, 1)->conversation_state.lock()->current_app.reset();
  EXPECT_EQ(publish_refused({{"slug", "p"}}), "Open or build an app first.");
}

TEST_F(SitePublish, TheProbeTellsWhetherTheServerKeepsSiteFiles) {
  signed_in();
  server.site().set_handle("u1", "ada");
  auto probed = publishing::probe_site(*state.api);
  ASSERT_TRUE(probed) << probed.error();
  EXPECT_EQ(probed->info.handle, "ada");
  EXPECT_TRUE(probed->keeps_files);
  EXPECT_EQ(ojson::parse(server.requests_to("/v1/site/files/missing").back().body),
            ojson({{"files", ojson::array()}}));

  for (const auto& [status, body] :
       std::vector<std::pair<int, std::string>>{{404, ""}, {405, ""}, {500, "no"}}) {
    server.script("POST", "/v1/site/files/missing", site_answer(status, body));
    probed = publishing::probe_site(*state.api);
    ASSERT_TRUE(probed) << status;
    EXPECT_FALSE(probed->keeps_files) << status;
  }
  server.script("GET", "/v1/site/me", site_answer(422, "No site for this account."));
  EXPECT_EQ(publishing::probe_site(*state.api).error().message, "No site for this account.");
}

}  // namespace
}  // namespace doskel::app::testing
