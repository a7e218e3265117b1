/*
 * Runs the publish_status, publish_preview and publish_picture_preview commands over a library
 * file and a server double, and checks which pictures an app would be published with. Most tests
 * sign in, put an app on screen and then ask, because the status describes the app on screen. Its
 * pictures come either from its HTML or from a shown record stored for that app, and the answers
 * are parsed with their key order kept. The preview tests go on to check the prepared page, its
 * picture data and the refusals.
 */
#include "app/publishing/publish_status.hpp"

#include "app/state/account/session_keeping.hpp"
#include "app/tests/publishing/site_fixture.hpp"
#include "app/tests/support/test_state.hpp"
#include "base/text/base64.hpp"
#include "core/pages/shown_record.hpp"

namespace doskel::app::testing {
namespace {

using store::ojson;

// Adds to the site fixture a way to read answers with their key order and a way to plant a shown
// record. The preview tests inherit both.
class PublishStatus : public SiteTask {
 protected:
  // In the order sent.
  ojson ordered(const std::string& name, json args = json::object()) {
    // Parsing the sent text, not an already parsed json, is what keeps the order: json sorts
    // object keys, while ojson keeps them as written.
    return ojson::parse(sent(name, args));
  }
  ojson status() { return ordered("publish_status"); }
  // "key checked" per entry, in order.
  static std::vector<std::string> listed(const ojson& answer) {
    // Flattens each entry to one string, so a single vector comparison covers the choice, the
    // order and the tick. A picture with id 7 gives "file:7 ticked" when checked and "file:7" when
    // not.
    std::vector<std::string> out;
    for (const auto& entry : answer["pictures"])
      out.push_back(entry["key"].get<std::string>() + (entry["checked"].get<bool>() ? " ticked" : ""));
    return out;
  }
  // Stores the record under the app's key together with a fingerprint of the HTML it was made for.
  // Passing HTML other than the app's own therefore makes a stale record.
  void shown(std::int64_t app, const std::string& html, std::vector<core::Shown> items) {
    state.store->meta_set(core::shown_record_key(app),
                          core::write_shown_record({core::text_fingerprint(html), std::move(items)}));
  }
};

TEST_F(PublishStatus, PicturesAreFoundInTheCodeAndStoredPicturesOfferedWhenNoneIs) {
  signed_in();
  server.site().set_handle("u1", "ada");
  const std::string png = site_picture("kept.png");
  const std::int64_t a = add_picture("a.png", png, "image/png");
  const std::int64_t b = add_picture("b.png", site_picture("tagged.png"), "image/png");
  const std::int64_t beach = add_picture("beach.jpg", site_picture("kept.jpg"), "image/jpeg");
  const std::int64_t heic = add_picture("IMG_1.HEIC", site_picture("IMG_1.heic"), "image/heic");
  const std::int64_t svg = add_picture("d.svg", "<svg/>", "image/svg+xml");
  const std::int64_t pdf = add_picture("e.pdf", "%PDF-1.4", "application/pdf");
  const auto key = [](std::int64_t id) { return "file:" + std::to_string(id); };
  const auto n = [](std::int64_t id) { return std::to_string(id); };
  // As the library lists them, newest first.
  const std::vector<std::string> offered = {key(heic), key(beach), key(b), key(a)};

  // Repeated ids give one entry, and entries follow their place in the code, so b comes before a
  // in the third case. An arrow, another property name, a unit, a letter prefix or a fraction
  // disqualifies a number, as does one too big for an id or one naming an SVG. Code that reads
  // files without naming a usable picture gets the stored ones offered unticked, with choose set.
  // A quoted name counts only beside such a read: a leading slash is allowed, a trailing space is
  // not.
  const struct {
    std::string code;
    std::vector<std::string> pictures;
    bool choose;
  } cases[] = {
      {"files.read(" + n(a) + "); let photo: " + n(a) + "; files.read(" + n(a) + ")",
       {key(a) + " ticked"},
       false},
      {"const o = {\"heroImage\" : " + n(b) + "}", {key(b) + " ticked"}, false},
      {"imgs.pic=" + n(b) + "; photoId:" + n(a), {key(b) + " ticked", key(a) + " ticked"}, false},
      {"x => " + n(a) + "; width: " + n(a) + "; photo: " + n(a) + "px; photo: v" + n(a) + "; photo: 1.5",
       {},
       false},
      {"photo: 99999999999999999999; asset = " + n(svg), {}, false},
      {"files.list({mime: 'image/'})", offered, true},
      {"files.read(" + n(pdf) + ")", offered, true},
      {"files.read(name) // \"/beach.jpg\" 'a.png ' `beach.jpg`", {key(beach) + " ticked"}, false},
      {"'beach.jpg' with no reading of files", {}, false},
  };
  // Each round stores a new app and puts it on screen, while the pictures added above stay in the
  // library, so the ids in the cases remain valid.
  for (const auto& c : cases) {
    app_on_screen("<p>" + c.code + "</p>");
    const ojson answer = status();
    EXPECT_EQ(listed(answer), c.pictures) << c.code;
    EXPECT_EQ(answer["choose"], c.choose) << c.code;
    EXPECT_EQ(answer["left_out"], 0u) << c.code;
  }

  // A ticked HEIC picture weighs what its JPG weighs and is named so.
  app_on_screen("<p>pic=" + n(heic) + " photo:" + n(a) + "</p>");
  // The HEIC picture comes first because "pic=" precedes "photo:" in the code, although its id is
  // the higher one.
  const ojson answer = status();
  ASSERT_EQ(answer["pictures"].size(), 2u);
  const ojson& converted = answer["pictures"][0];
  EXPECT_EQ(converted["name"], "IMG_1.jpg");
  EXPECT_EQ(converted["kind"], "file");
  EXPECT_NE(converted["size"].get<std::uint64_t>(), site_picture("IMG_1.heic").size());
  EXPECT_GT(converted["size"].get<std::uint64_t>(), 0u);
  // Comparing two ojson objects also compares the order of their members, so this pins the order
  // key, kind, name, size, checked.
  EXPECT_EQ(
      answer["pictures"][1],
      ojson({{"key", key(a)}, {"kind", "file"}, {"name", "a.png"}, {"size", png.size()}, {"checked", true}}));
}

TEST_F(PublishStatus, TheShownRecordCountsOnlyForTheCurrentHtmlAndWhatTheServerCanCarry) {
  signed_in(kRelayHealth);
  server.site().set_handle("u1", "ada");
  const std::string html = "<p>gallery</p>";
  const std::int64_t app = app_on_screen(html, "My Café: Menu 2");
  const std::int64_t stored = add_picture("a.png", site_picture("kept.png"), "image/png");
  // A web picture is identified by its address and has no library id, hence the 0. The file
  // picture below is identified by its id alone.
  core::Shown web{core::Shown::Kind::Web, 0, "", "", "https://example.org/a.png"};
  core::Shown file{core::Shown::Kind::File, stored};

  // A server that keeps site files carries the web picture too.
  shown(app, html, {web, file, web});
  // The web picture is recorded twice but listed once, at its first position.
  ojson kept = status();
  EXPECT_EQ(listed(kept), (std::vector<std::string>{"web:https://example.org/a.png ticked",
                                                    "file:" + std::to_string(stored) + " ticked"}));
  // A web picture is listed without a size, whereas a stored file's is known.
  EXPECT_TRUE(kept["pictures"][0]["size"].is_null());
  // 52428800 is 50 * 1024 * 1024. When the server does not keep files the limit checked below is a
  // tenth of that, 5 * 1024 * 1024 = 5242880.
  EXPECT_EQ(kept["limit"], 52428800u);
  EXPECT_EQ(kept["kept"], true);
  EXPECT_EQ(kept["gun"], true);
  // The "é", the colon and the space after it form one run of characters that a name cannot hold,
  // and the run becomes a single hyphen.
  EXPECT_EQ(kept["suggested"], "my-caf-menu-2");
  EXPECT_EQ(kept["title"], "My Café: Menu 2");
  EXPECT_EQ(kept["handle"], "ada");
  EXPECT_EQ(kept["site"], "https://pages.example.org/");

  // One that does not: the web picture is left out.
  server.script("POST", "/v1/site/files/missing", site_answer(500, "down"));
  shown(app, html, {web});
  // The failing answer to the "missing" request is what makes kept false. The status itself still
  // succeeds, and the picture is counted in left_out instead of being dropped silently.
  ojson inline_only = status();
  EXPECT_TRUE(inline_only["pictures"].empty());
  EXPECT_EQ(inline_only["kept"], false);
  EXPECT_EQ(inline_only["left_out"], 1u);
  EXPECT_EQ(inline_only["limit"], 5242880u);

  // A record made for another version of the app is ignored.
  shown(app, "<p>an older gallery</p>", {web, file});
  // The fingerprint no longer matches, so the record's pictures are neither listed nor counted as
  // left out.
  ojson stale = status();
  EXPECT_TRUE(stale["pictures"].empty());
  EXPECT_EQ(stale["left_out"], 0u);
}

TEST_F(PublishStatus, TheSiteAnswersWithoutAHandleAndASignedOutPersonIsAskedToSignIn) {
  app_on_screen("<p>x</p><script type=\"application/json\" id=\"doskel-shared\">{\"votes\":{}}</script>");
  // Names a server without a session, so the refusal is about signing in and not about having no
  // server.
  set_web_client_server(server.base());
  EXPECT_EQ(refused("publish_status"), kSignInToPublishText);
  // The address is held outside the fixture, so it has to be cleared by hand before it can affect
  // later steps or tests.
  set_web_client_server("");

  signed_in();
  server.site().add_page("u1",
                         store::SitePage{"menu", "Menu", 1700000000, "https://pages.example.org/ada/menu",
                                         store::SiteSpace{"pub", "uid-1"}});
  const ojson answer = status();
  EXPECT_TRUE(answer["handle"].is_null());
  // No handle was set on the site, so one is suggested; it matches the account's name "Ada" in
  // lower case.
  EXPECT_EQ(answer["handle_suggestion"], "ada");
  EXPECT_EQ(answer["gun"], false);
  // Going through dump and a plain json parse drops the member order, so only the content of the
  // pages is compared here.
  EXPECT_EQ(json::parse(answer["pages"].dump()),
            json::parse(R"([{"slug":"menu","title":"Menu","published_at":1700000000,
      "url":"https://pages.example.org/ada/menu","gun":{"owner":"pub","uid":"uid-1"}}])"));
  ASSERT_TRUE(answer["shared"].is_object());
  EXPECT_TRUE(answer["shared"].contains("collections") || answer["shared"].contains("error"));

  state.store->delete_app(state.store->insert_app("r", "t", "<p/>", "local", "m", "").value());
  on_screen(9999);
  EXPECT_EQ(refused("publish_status"), "That app is no longer in the library.");
}

TEST(PublishStatusNames, ThePageNameComesFromTheTitle) {
  const std::string ninety(90, 'A');
  // Runs of other characters become one hyphen, hyphens at either end are dropped, and a title
  // that leaves nothing gives "my-app". The limit is 60 characters: 59 b's and " c" would make 61,
  // the cut at 60 leaves a hyphen at the end, and trimming that leaves the 59 b's.
  const struct {
    std::string title, name;
  } cases[] = {{"My Café: Menu 2", "my-caf-menu-2"},
               {"!!!", "my-app"},
               {"", "my-app"},
               {"  --Hello--World--  ", "hello-world"},
               {ninety, std::string(60, 'a')},
               {std::string(59, 'b') + " c", std::string(59, 'b')}};
  for (const auto& c : cases) EXPECT_EQ(publishing::suggested_page_name(c.title), c.name) << c.title;
}

class PublishPreview : public PublishStatus {};

TEST_F(PublishPreview, ThePageIsPreparedAsPublishingWouldAndReplacesTheLastPreview) {
  signed_in();
  app_on_screen("<!-- brisel-app {\"title\":\"Clock\"} -->\n<p>tick</p>");
  const std::string png = site_picture("kept.png");
  const std::int64_t a = add_picture("a.png", png, "image/png");
  ASSERT_TRUE(state.store->add_folder("Photos", home.path().string()));
  std::ofstream(home / "p.png", std::ios::binary) << png;
  // A stored file's key holds its id. A folder picture's key holds a JSON array of the folder name
  // and the path within it.
  const json keys = {"file:" + std::to_string(a), "folder:[\"Photos\",\"p.png\"]"};

  // Without "kept" in the arguments the folder picture is refused, and the message names it by
  // folder and path.
  EXPECT_EQ(refused("publish_preview", {{"pictures", keys}}),
            "\u201CPhotos/p.png\u201D: this server cannot carry pictures from shared folders or the web. "
            "Untick it.");

  const ojson inline_only = ordered("publish_preview", {{"files", {a}}});
  ASSERT_EQ(inline_only["files"].size(), 1u);
  EXPECT_EQ(inline_only["files"][0]["id"], a);
  // For an object, back() gives the last member, so this checks that the long data follows the
  // rest of the entry.
  EXPECT_EQ(inline_only["files"][0].back(), inline_only["files"][0]["data"]);
  EXPECT_TRUE(inline_only["folders"].empty());
  const std::string first = inline_only["id"];
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(first.size(), 36u);
  EXPECT_TRUE(state.pages.has_page(first));
  EXPECT_NE(state.pages.page_html(first)->find("doskel-files"), std::string::npos);

  // The id 12345 belongs to no stored file and adds no entry, so the one file listed is the chosen
  // picture.
  const ojson kept = ordered("publish_preview", {{"pictures", keys}, {"files", {12345}}, {"kept", true}});
  ASSERT_EQ(kept["files"].size(), 1u);
  ASSERT_EQ(kept["folders"].size(), 1u);
  const ojson& folder = kept["folders"][0];
  EXPECT_EQ(folder["folder"], "Photos");
  EXPECT_EQ(folder["sha256"], kept["files"][0]["sha256"]);  // equal content, one cleaned copy
  EXPECT_EQ(folder["data"], kept["files"][0]["data"]);
  const auto cleaned = decode_base64(folder["data"].get<std::string>());
  ASSERT_TRUE(cleaned);
  // The hash covers the decoded bytes of the cleaned picture, not its base64 text.
  EXPECT_EQ(folder["sha256"], sha256_hex(*cleaned));
  EXPECT_FALSE(state.pages.has_page(first));
  EXPECT_TRUE(state.pages.has_page(kept["id"].get<std::string>()));

  // With no arguments the preview still succeeds, with empty lists.
  const ojson empty = ordered("publish_preview");
  EXPECT_TRUE(empty["files"].empty() && empty["folders"].empty() && empty["fetched"].empty());
}

TEST_F(PublishPreview, AThumbnailIsADataAddressUpToThreeMebibytes) {
  signed_in();
  std::string exact = site_picture("kept.png");
  // 3 * 1024 * 1024 bytes, exactly the limit. The zero padding follows the real PNG data, so the
  // file is still taken for a PNG, and one more byte below tips it over.
  exact.resize(3'145'728, '\0');
  const std::int64_t fits = add_picture("fits.png", exact, "image/png");
  const std::int64_t over = add_picture("over.png", exact + '\0', "image/png");
  // The declared type says PNG but the bytes do not, and the refusal shows that the bytes decide.
  const std::int64_t text = add_picture("fake.png", "not a picture", "image/png");
  const std::int64_t heic = add_picture("IMG_1.HEIC", site_picture("IMG_1.heic"), "image/heic");

  const std::string url = ok("publish_picture_preview", {{"key", "file:" + std::to_string(fits)}});
  EXPECT_EQ(url, "data:image/png;base64," + encode_base64(exact));
  // "/9j/" is how the opening bytes FF D8 FF of a JPEG read in base64, so the HEIC picture was
  // really converted and not just relabelled.
  EXPECT_TRUE(ok("publish_picture_preview", {{"key", "file:" + std::to_string(heic)}})
                  .get<std::string>()
                  .starts_with("data:image/jpeg;base64,/9j/"));
  EXPECT_EQ(refused("publish_picture_preview", {{"key", "file:" + std::to_string(over)}}),
            "The picture is too large to publish.");
  EXPECT_EQ(refused("publish_picture_preview", {{"key", "file:" + std::to_string(text)}}),
            "It is not a PNG, JPEG, GIF or WebP picture.");
  EXPECT_EQ(refused("publish_picture_preview", {{"key", "file:77777"}}),
            "A picture you chose is no longer there.");

  // The same key succeeded above, so the refusal below comes from the account's role alone.
  doskel::app::testing::sign_in(state, store::AccountRole::Guest);
  EXPECT_EQ(refused("publish_picture_preview", {{"key", "file:" + std::to_string(fits)}}),
            "Your account cannot change apps.");
}

}  // namespace
}  // namespace doskel::app::testing
