/*
 * Drives the gallery commands through the dispatcher and checks three things: the answer, the
 * requests that reached the account double, and what was written to the library. The double plays
 * two parts. It is the default server a purely local library asks for public apps, and after
 * library_on_server it is also the server the library belongs to, with or without a sign-in. Which
 * part applies decides whether a command may save, share, rate, report or export. Scripted answers
 * stand in where a test needs a reply the double would not give by itself.
 */
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "account_double/account_double.hpp"
#include "app/commands/gallery_commands.hpp"
#include "app/gallery/gallery_jobs.hpp"
#include "app/library/app_files/app_archive_import.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "app/state/account/session_keeping.hpp"
#include "app/tests/library/library_task_fixture.hpp"
#include "app/tests/support/forwarding_store.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "core/account/api_client.hpp"
#include "core/appfile/app_file.hpp"

namespace doskel::app::testing {
namespace {

using doskel::testing::AccountDouble;
using doskel::testing::ScriptedAnswer;

// Plain-text replies need the type passed, since JSON is the default.
ScriptedAnswer gallery_answer(int status, std::string body, std::string type = "application/json") {
  ScriptedAnswer scripted;
  scripted.status = status;
  scripted.body = std::move(body);
  scripted.content_type = std::move(type);
  return scripted;
}

// Says nothing about ratings; the page built from it still answers ratings true, so a server
// counts as taking ratings unless it says otherwise.
constexpr const char* kPagingHealth =
    R"({"name":"brisel-server","version":"1","protocol":2,"public_pages":true})";

// Task 1 over a library file here, the gallery commands, and the account
// double as the default server, where account u2 ("Bo") publishes apps.
class GalleryCommands : public LibraryTask {
 protected:
  // The web token and the web client's server are set through free functions and not through
  // members of the fixture, so both are put into a known state first: no token kept, and the
  // double as the default server.
  GalleryCommands() {
    env.set("BRISEL_NO_KEYCHAIN", "1");
    memory_web_token().set(std::nullopt);
    set_web_client_server(server.base());
    FileDialogHooks dialogs;
    // Plays the save dialog. It looks at save_to when it is called, so a test can choose the
    // answer late: an empty path is a cancelled dialog, anything else comes back as a file URL.
    dialogs.show = [this](const DialogRequest& request) -> std::vector<std::string> {
      asked.push_back(request);
      if (save_to.empty()) return {};
      return {"file://" + save_to.string()};
    };
    register_gallery_commands(dispatcher, dialogs);
    server.add_account("tok1", store::AuthUser{"u1", "a@example.org", "Ana", store::AccountRole::User});
    server.add_account("tok2", store::AuthUser{"u2", "b@example.org", "Bo", store::AccountRole::User});
  }
  ~GalleryCommands() override {
    // Members of this class, the double among them, are destroyed before the base that holds
    // state. The client is dropped here so that it does not outlive the server it talks to.
    state.api.reset();
    set_web_client_server("");
  }

  // An app Bo made public on the double, with its requests public.
  std::int64_t published(const std::string& title, const std::string& html, const std::string& prompt = "p") {
    // Writes straight into the library of u2 on the double. The provider is "local" and the model
    // "m", so a copy that carries other values can be told from its source.
    auto library = server.library_of("u2");
    const std::int64_t id = library->insert_app(prompt, title, html, "local", "m", "").value();
    EXPECT_TRUE(library->set_app_public(id, true));
    EXPECT_TRUE(library->set_app_prompts_public(id, true));
    return id;
  }
  // Puts the library behind the double with the given token. Only state.api changes; state.store
  // stays the local one, so tests can go on reading rows directly. The account is set for tok1
  // alone, and any other token leaves state.account as it was.
  void library_on_server(const std::string& token) {
    auto client = core::account::api_connect(server.base(), token);
    ASSERT_TRUE(client) << client.error();
    state.api = *client;
    if (token == "tok1")
      state.account.set(store::AuthUser{"u1", "a@example.org", "Ana", store::AccountRole::User});
  }
  std::vector<std::vector<Cell>> library_apps() {
    // Ordered by id, so the last row is the app added most recently.
    return query("SELECT id, provider, model FROM apps ORDER BY id");
  }
  // An empty optional means the key was never written, while a store error ends the test through
  // value().
  std::optional<std::string> meta(const std::string& key) { return state.store->meta_get(key).value(); }

  ScopedEnv env;
  AccountDouble server;
  std::vector<DialogRequest> asked;
  // Left empty, the dialog counts as cancelled.
  std::filesystem::path save_to;
};

TEST_F(GalleryCommands, ThePageAsksOnlyWhatTheQueryNamesAndAddsTheClientsFlags) {
  server.set_health(kPagingHealth);
  server.script(
      "GET", "/v1/public/apps",
      gallery_answer(200, R"({"apps":[{"owner":"u2","owner_name":"Bo","id":7,"title":"T","prompt":"",)"
                          R"("updated":5}],"next":"40","total":41,"all":50,"mine":0,"designs":[]})"));
  // Compared as text, so the order of keys counts. Fields the server left out are filled in,
  // created_at with 0 and thumb with null among them, and the client adds ratings and can_report
  // at the end; without a sign-in the latter is false.
  EXPECT_EQ(
      sent("list_public_apps", {{"query", json::object()}}),
      R"({"apps":[{"owner":"u2","owner_name":"Bo","mine":false,"id":7,"title":"T","prompt":"","updated":5,)"
      R"("created_at":0,"rating":0.0,"ratings":0,"thumb_rev":null,"thumb":null,"category":null,)"
      R"("design_system":null,"description":null}],"next":"40","total":41,"all":50,"mine":0,"designs":[],)"
      R"("ratings":true,"can_report":false})");
  // The limit is held between 1 and 100: 0 is sent as 1, 500 as 100, and a query without one as
  // 100. An empty q and a false hide_mine are left out, and so is page, which is not a parameter
  // that is passed on.
  const struct {
    json query;
    std::string sent;
  } cases[] = {
      {json::object(), "limit=100"},
      {{{"limit", 0}, {"page", 3}, {"q", ""}, {"hide_mine", false}}, "limit=1"},
      {{{"limit", 500}, {"cursor", "40"}, {"q", "tide"}, {"sort", "name"}, {"hide_mine", true}},
       "limit=100&cursor=40&q=tide&sort=name&hide_mine=true"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(call("list_public_apps", {{"query", c.query}}).ok) << c.query;
    EXPECT_EQ(server.requests_to("/v1/public/apps").back().query, c.sent) << c.query;
  }
  // The query argument itself is required, even when it would be empty.
  EXPECT_FALSE(call("list_public_apps").ok);

  // A signed-in library server's client is the gallery's, and may report.
  library_on_server("tok1");
  EXPECT_EQ(ok("list_public_apps", {{"query", json::object()}})["can_report"], true);
  EXPECT_EQ(server.requests_to("/v1/public/apps").back().headers.at("authorization"), "Bearer tok1");
}

TEST_F(GalleryCommands, AServerWithoutRatingsSaysSoAndAMissingPictureIsNull) {
  server.set_health(R"({"name":"brisel-server","version":"1","protocol":2,"ratings":false})");
  const std::int64_t id = published("Tide table", "<p>tide</p>");
  const json page = ok("list_public_apps", {{"query", json::object()}});
  EXPECT_EQ(page["ratings"], false);
  ASSERT_EQ(page["apps"].size(), 1u);
  EXPECT_EQ(page["apps"][0]["owner"], "u2");

  // An app without a picture gives null and no error, so a caller can tell "none" from a failed
  // request.
  EXPECT_EQ(ok("public_app_thumb", {{"owner", "u2"}, {"id", id}}), json());
  ASSERT_TRUE(server.library_of("u2")->set_app_thumb(id, "data:image/png;base64,AAAA"));
  EXPECT_EQ(ok("public_app_thumb", {{"owner", "u2"}, {"id", id}}), "data:image/png;base64,AAAA");
  // Only a missing picture turns into null; a server fault reaches the caller with the address,
  // the status and the body.
  server.script("GET", "/v1/public/apps/u2/" + std::to_string(id) + "/thumb", gallery_answer(500, "down"));
  EXPECT_EQ(refused("public_app_thumb", {{"owner", "u2"}, {"id", id}}),
            "the API server at " + server.base() + " answered 500 down");
}

TEST_F(GalleryCommands, OpeningTwiceKeepsOneCopyWithItsOrigin) {
  const std::int64_t id = published("Tide table", "<p>tide</p>");
  // The prefix is 22 characters long, so the whole picture has exactly 300,001 characters, which
  // is too long to be kept.
  const std::string big = "data:image/png;base64," + std::string(300'001 - 22, 'A');
  // The prompt is a chain of requests joined by arrows. It is cut at each arrow, the parts are
  // trimmed and empty ones dropped, which leaves "a tide table" and "with moons"; the first part
  // is answered as the prompt.
  const json args = {{"owner", "u2"},
                     {"id", id},
                     {"prompt", " a tide table \u2192 with moons \u2192  "},
                     {"by", nullptr},
                     {"thumb", big}};
  EXPECT_EQ(sent("open_public_app", args), R"({"title":"Tide table","prompt":"a tide table","path":""})");
  // The second opening must find the copy made by the first; the single row below proves it added
  // none.
  EXPECT_EQ(ok("open_public_app", args)["title"], "Tide table");
  const auto rows = library_apps();
  ASSERT_EQ(rows.size(), 1u);
  // A copy is marked by the provider "shared" and an empty model, whatever the source app had.
  EXPECT_EQ(rows[0][1], "shared");
  EXPECT_EQ(rows[0][2], "");
  const std::string copy = *rows[0][0];
  // The origin is stored as owner and id under the copy's own id, which ties the local app to the
  // public one for later commands.
  EXPECT_EQ(meta("origin." + copy), "u2/" + std::to_string(id));
  EXPECT_EQ(meta("shared_prompts." + copy), R"({"by":"","prompts":["a tide table","with moons"]})");
  // The oversized picture is left out without failing the opening.
  EXPECT_EQ(state.store->app_thumb(std::stoll(copy)).value(), std::nullopt);
  EXPECT_EQ(task_session(state, 1)->conversation_state.lock()->current_app->id, std::stoll(copy));

  // A picture that fits is kept; an empty chain keeps no requests and takes the title.
  const std::int64_t other = published("Moon", "<p>moon</p>");
  EXPECT_EQ(ok("open_public_app", {{"owner", "u2"},
                                   {"id", other},
                                   {"prompt", ""},
                                   {"by", "Bo"},
                                   {"thumb", "data:image/png;base64,AAAA"}})["prompt"],
            "Moon");
  const std::string moon = *library_apps().back()[0];
  EXPECT_EQ(state.store->app_thumb(std::stoll(moon)).value(), "data:image/png;base64,AAAA");
  EXPECT_EQ(meta("shared_prompts." + moon), std::nullopt);
  EXPECT_EQ(query("SELECT prompt FROM apps WHERE id = " + moon)[0][0], "Moon");
}

TEST_F(GalleryCommands, OpeningRefusesAGoneAppAndABusyTask) {
  EXPECT_EQ(refused("open_public_app", {{"owner", "u2"}, {"id", 99}, {"prompt", ""}}),
            "That app is no longer public.");
  // Setting a turn makes the task busy, so the same call now meets a different refusal.
  task_session(state, 1)->turn.set(TurnHandle{});
  EXPECT_EQ(refused("open_public_app", {{"owner", "u2"}, {"id", 99}, {"prompt", ""}}),
            "Still working on the previous request. Press Esc to stop it.");
  // One request for two calls: the busy check comes before the server is asked.
  EXPECT_TRUE(server.requests_to("/v1/public/apps/u2/99").size() == 1);
  EXPECT_TRUE(library_apps().empty());
}

TEST_F(GalleryCommands, ASignedOutServerLibraryOnlyShowsTheAppAndTheTaskKeepsItsOrigin) {
  const std::int64_t id = published("Tide table", "<p>tide</p>");
  // The library now belongs to a server but nobody is signed in, so there is no place to save a
  // copy; the app is shown and the task alone remembers where it came from.
  library_on_server("");
  EXPECT_EQ(ok("open_public_app", {{"owner", "u2"}, {"id", id}, {"prompt", "tides"}})["prompt"], "tides");
  EXPECT_TRUE(library_apps().empty());
  auto held = task_session(state, 1)->conversation_state.lock();
  // current_app stays empty because it names an app in the library, and this one was never stored
  // there.
  EXPECT_FALSE(held->current_app);
  ASSERT_TRUE(held->shown_gallery_app);
  EXPECT_EQ(held->shown_gallery_app->owner, "u2");
  EXPECT_EQ(held->shown_gallery_app->id, id);
  EXPECT_EQ(held->requests, std::vector<std::string>{"tides"});
}

// Passes everything to the wrapped store except the windows, so an opening fails at that step
// after the app itself has been inserted.
class NoWindowsStore final : public store::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  Result<void> set_windows(std::int64_t, const store::Windows&) override { return fail("disk full"); }
};

TEST_F(GalleryCommands, AFailedWindowsWriteIsAnsweredAndOpeningAgainAddsNoSecondApp) {
  const std::int64_t id = published("Tide table", "<p>tide</p>");
  // Wraps the store in use, so rows written through the wrapper can still be queried afterwards.
  state.store = std::make_shared<NoWindowsStore>(state.store);
  const json args = {{"owner", "u2"}, {"id", id}, {"prompt", "tides"}};
  EXPECT_EQ(refused("open_public_app", args), "disk full");
  // The failing store is still in place. The second opening succeeds and the count stays at one,
  // so the app inserted before the error is used again.
  EXPECT_EQ(ok("open_public_app", args)["title"], "Tide table");
  EXPECT_EQ(library_apps().size(), 1u);
}

// The names and headers of an archive's entries, as libzip reads them.
struct ZipSeen {
  std::string name;
  std::string bytes;
  // Holds libzip's number for the compression method, to be compared with the ZIP_CM constants.
  std::uint16_t method = 0;
  std::time_t mtime = 0;
};
std::vector<ZipSeen> read_zip(const std::filesystem::path& path) {
  std::vector<ZipSeen> seen;
  int error = 0;
  // ZIP_CHECKCONS makes libzip compare the headers with each other and refuse an archive that
  // contradicts itself.
  zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  // An EXPECT with an explicit return, because a fatal ASSERT cannot be used in a function that
  // returns a value.
  EXPECT_NE(archive, nullptr) << error;
  if (!archive) return seen;
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, i, 0, &stat);
    // stat.size is the unpacked size, so one read can fill the whole buffer.
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, i, 0);
    zip_fread(file, bytes.data(), stat.size);
    zip_fclose(file);
    // The name in stat points into memory owned by the archive; it is copied into a string here,
    // before zip_close frees it.
    seen.push_back({stat.name, bytes, stat.comp_method, stat.mtime});
  }
  zip_close(archive);
  return seen;
}

TEST_F(GalleryCommands, TheExportWritesEveryAppThatIsStillThereUnderItsOwnName) {
  save_to = home / "gallery.zip";
  server.script(
      "GET", "/v1/public/apps",
      gallery_answer(200, R"([{"owner":"u2","owner_name":"Bo","id":1,"title":"X","prompt":" a \u2192 b",)"
                          R"("updated":9},{"owner":"u2","owner_name":"Bo","id":2,"title":"X","prompt":"",)"
                          R"("updated":8},{"owner":"u2","owner_name":"Bo","id":3,"title":"X","prompt":"",)"
                          R"("updated":7},{"owner":"u2","owner_name":"Bo","id":4,"title":"","prompt":"",)"
                          R"("updated":6},{"owner":"u2","owner_name":"Bo","id":5,"title":"Gone",)"
                          R"("prompt":"","updated":5}])"));
  // Only apps 1 to 4 get an answer. App 5 is on the list but cannot be fetched, so it is left out
  // and the export reports 4.
  for (int id = 1; id <= 4; ++id)
    server.script("GET", "/v1/public/apps/u2/" + std::to_string(id),
                  gallery_answer(200, R"({"id":)" + std::to_string(id) + R"(,"title":")" +
                                          (id == 4 ? "" : "X") + R"(","html":"<p>app )" + std::to_string(id) +
                                          R"(</p>","windows":{"extra":[],"columns":4,"tree":0}})"));
  const json answer = ok("export_gallery_zip");
  EXPECT_EQ(answer, json({{"path", save_to.string()}, {"n", 4}}));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "Export gallery");
  EXPECT_EQ(asked[0].suggested_name, "Doskel gallery.zip");

  const auto entries = read_zip(save_to);
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    names.push_back(entry.name);
    EXPECT_EQ(entry.method, ZIP_CM_DEFLATE) << entry.name;
    const std::tm* day = std::localtime(&entry.mtime);
    // 1980 is the first year a zip entry can state, so the entries carry that fixed time and not
    // the moment of the export. tm_year counts from 1900.
    EXPECT_EQ(day->tm_year + 1900, 1980) << entry.name;
  }
  // Repeated titles are numbered from the second one on, and an app without a title gets a general
  // name.
  EXPECT_EQ(names, (std::vector<std::string>{"X.html", "X (2).html", "X (3).html", "Doskel app.html"}));
  const auto first = core::appfile::parse_app_file(entries[0].bytes);
  ASSERT_TRUE(first.meta);
  EXPECT_EQ(first.meta->prompt, "a");
  EXPECT_EQ(first.html, "<p>app 1</p>");
  // Needs the unzip tool on the machine; it checks every entry's checksum without writing files
  // and exits with 0 if they match.
  EXPECT_EQ(std::system(("unzip -tq '" + save_to.string() + "' > /dev/null").c_str()), 0);

  // The export has to be readable by the app's own import, and apps that share the title X must
  // still come in as separate ones.
  auto imported = import_apps_from_zip(state, save_to);
  ASSERT_TRUE(imported) << imported.error();
  EXPECT_EQ((*imported)["added"], 4);
}

TEST_F(GalleryCommands, AnExportOfNothingWritesNothingAndOnlyAnAdministratorMayAsk) {
  save_to = home / "gallery.zip";
  server.script("GET", "/v1/public/apps",
                gallery_answer(200, R"([{"owner":"u2","owner_name":"Bo","id":5,"title":"Gone","prompt":"",)"
                                    R"("updated":5}])"));
  // The one listed app can no longer be fetched, so the result is the same refusal as for an empty
  // gallery, and no file is left at the chosen path.
  EXPECT_EQ(refused("export_gallery_zip"), "The gallery has no public apps.");
  EXPECT_FALSE(std::filesystem::exists(save_to));
  save_to.clear();
  EXPECT_EQ(ok("export_gallery_zip"), json());
  // Still the single request from the first export: the dialog is shown before the server is
  // asked, so cancelling costs no request.
  EXPECT_TRUE(server.requests_to("/v1/public/apps").size() == 1);

  // The local library above was allowed to export; behind a server the account's role counts, and
  // this one is an ordinary user.
  library_on_server("tok1");
  EXPECT_EQ(refused("export_gallery_zip"), "Only an administrator can do that.");
}

TEST_F(GalleryCommands, RatingsNeedAServerThatTakesThem) {
  // This local list hides the fixture's member of the same name for the rest of the test.
  const struct {
    std::string name;
    json args;
  } asked[] = {
      {"current_app_rating", json::object()},
      {"list_app_ratings", {{"owner", "u2"}, {"id", 1}}},
      {"rate_public_app", {{"owner", "u2"}, {"id", 1}, {"stars", 4}, {"comment", ""}}},
  };
  // A library here: nothing to show, nothing to list, and no rating to leave.
  EXPECT_EQ(ok(asked[0].name, asked[0].args), json());
  EXPECT_EQ(ok(asked[1].name, asked[1].args), json::array());
  EXPECT_EQ(refused(asked[2].name, asked[2].args), "Ratings need a Doskel server.");

  server.set_health(R"({"name":"brisel-server","version":"1","protocol":2,"ratings":false})");
  library_on_server("tok1");
  on_screen(state.store->insert_app("p", "Mine", "<p>m</p>", "local", "m", "").value());
  EXPECT_EQ(ok(asked[0].name, asked[0].args), json());
  EXPECT_EQ(ok(asked[1].name, asked[1].args), json::array());
  EXPECT_EQ(refused(asked[2].name, asked[2].args), "Ratings are turned off on this server.");
  // With ratings turned off, neither listing nor rating sends anything; the answer is settled on
  // the client's side.
  EXPECT_TRUE(server.requests_to("/v1/public/apps/u2/1/ratings").empty());
}

TEST_F(GalleryCommands, ARatingIsSavedWithdrawnAndShownForTheCopyOnScreen) {
  const std::int64_t id = published("Tide table", "<p>tide</p>");
  const std::string path = "/v1/public/apps/u2/" + std::to_string(id) + "/ratings";
  library_on_server("tok1");
  // Opening puts a copy on screen whose origin is the public app, and current_app_rating below
  // finds the app to ask about through it.
  ASSERT_TRUE(ok("open_public_app", {{"owner", "u2"}, {"id", id}, {"prompt", "tides"}}).is_object());

  // Withdrawing a rating that is not there is done, and never a PUT.
  EXPECT_EQ(ok("rate_public_app", {{"owner", "u2"}, {"id", id}, {"stars", 0}, {"comment", "x"}}), json());
  EXPECT_EQ(server.requests_to(path).back().method, "DELETE");
  EXPECT_EQ(server.requests_to(path).back().body, "");
  EXPECT_EQ(ok("rate_public_app", {{"owner", "u2"}, {"id", id}, {"stars", 4}, {"comment", "Handy"}}), json());
  EXPECT_EQ(server.requests_to(path).back().method, "PUT");
  // A rating from one star up is a PUT with both fields, whereas zero stars became a DELETE whose
  // comment was dropped.
  EXPECT_EQ(server.requests_to(path).back().body, R"({"stars":4,"comment":"Handy"})");
  // The upper end is not checked before sending: nine stars go to the server, and its own words
  // come back in the error.
  EXPECT_EQ(refused("rate_public_app", {{"owner", "u2"}, {"id", id}, {"stars", 9}, {"comment", ""}}),
            "the API server at " + server.base() + " answered 422 Give one to five stars.");

  const json listed = ok("list_app_ratings", {{"owner", "u2"}, {"id", id}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["stars"], 4);
  EXPECT_EQ(listed[0]["mine"], true);
  // One rating of 4 gives the average 4.0 and a count of 1, with the account's own rating
  // alongside. own is false because the app on screen is a copy of somebody else's.
  EXPECT_EQ(
      sent("current_app_rating"),
      R"({"owner":"u2","id":)" + std::to_string(id) +
          R"(,"rating":4.0,"ratings":1,"mine":{"user_id":"u1","user_name":"Ana","stars":4,"comment":"Handy",)"
          R"("updated":1700000000,"mine":true},"own":false,"owner_name":"Bo"})");
}

TEST_F(GalleryCommands, TheAccountsOwnPublicAppAndAShownGalleryAppAreRatedToo) {
  library_on_server("tok1");
  const std::int64_t own = state.store->insert_app("p", "Mine", "<p>m</p>", "local", "m", "").value();
  on_screen(own);
  // An own app that is not public has no rating to show, so the answer is null until the flag is
  // set.
  EXPECT_EQ(ok("current_app_rating"), json());
  ASSERT_TRUE(state.store->set_app_public(own, true));
  const json mine = ok("current_app_rating");
  EXPECT_EQ(mine["own"], true);
  EXPECT_EQ(mine["owner"], "u1");
  EXPECT_EQ(mine["id"], own);
  EXPECT_EQ(mine["owner_name"], json());
  EXPECT_EQ(mine["rating"], 0.0);
  // The owner's app is recognised from the library, so no info request is made; the double does
  // not even hold this app.
  EXPECT_TRUE(server.requests_to("/v1/public/apps/u1/" + std::to_string(own) + "/info").empty());

  // Bo's app, only shown while the library's session is signed out, is
  // asked of the default server: its average and count, nothing of its own.
  const std::int64_t id = published("Tide table", "<p>tide</p>");
  // A separate client for the second account leaves a rating, so that the average seen below is
  // not the viewer's own.
  auto bo = core::account::api_connect(server.base(), "tok2");
  ASSERT_TRUE(bo);
  ASSERT_TRUE(gallery_rate_job(**bo, "u2", id, 5, ""));
  library_on_server("");
  ASSERT_TRUE(ok("open_public_app", {{"owner", "u2"}, {"id", id}, {"prompt", "tides"}}).is_object());
  const json shown = ok("current_app_rating");
  EXPECT_EQ(shown["rating"], 5.0);
  EXPECT_EQ(shown["ratings"], 1);
  // The rating is there, but without a sign-in it cannot be matched to the viewer, so mine is
  // null.
  EXPECT_EQ(shown["mine"], json());
  EXPECT_EQ(shown["own"], false);
  EXPECT_EQ(shown["owner_name"], "Bo");
}

// Setting the description fails, as a store that lost its connection would.
class NoDescriptionStore final : public store::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  // Only this call fails, so the effect of the error on the app's public flag can be read from the
  // same store.
  Result<bool> set_app_description(std::int64_t, const std::string&) override {
    return fail("connection lost");
  }
};

TEST_F(GalleryCommands, MakingPublicKeepsItsChoicesAndMakingPrivateLeavesThemAlone) {
  const std::int64_t app =
      state.store->insert_app(" a tide table \u2192 with moons", "Tides", "<p>t</p>", "local", "m", "")
          .value();
  on_screen(app);
  EXPECT_EQ(refused("set_current_app_public", {{"public", true}, {"prompts", true}}),
            "Sharing needs a Doskel server: this library is only on this computer.");
  // Without a description of its own the app is described by the first request of its prompt,
  // trimmed: "a tide table" and not the part after the arrow.
  EXPECT_EQ(ok("current_app_description"), "a tide table");
  EXPECT_EQ(ok("current_app_public"), false);

  library_on_server("tok1");
  const std::string picture = "data:image/png;base64,AAAA";
  EXPECT_EQ(
      ok("set_current_app_public",
         {{"public", true}, {"prompts", true}, {"thumb", picture}, {"description", "Tides by the hour"}}),
      true);
  EXPECT_EQ(ok("current_app_public"), true);
  EXPECT_EQ(ok("current_app_description"), "Tides by the hour");
  EXPECT_TRUE(state.store->app_prompts_public(app).value());
  EXPECT_EQ(state.store->app_thumb(app).value(), picture);

  // Private keeps the picture, the description and the requests' flag.
  EXPECT_EQ(ok("set_current_app_public", {{"public", false}, {"prompts", false}, {"thumb", nullptr}}), false);
  EXPECT_FALSE(state.store->app_public(app).value());
  EXPECT_TRUE(state.store->app_prompts_public(app).value());
  EXPECT_EQ(state.store->app_description(app).value(), "Tides by the hour");
  EXPECT_EQ(state.store->app_thumb(app).value(), picture);

  // A null description keeps it, an empty one clears it; a picture of
  // another kind or too large is skipped.
  const std::string big = "data:image/png;base64," + std::string(300'001 - 22, 'A');
  // One picture is a web address and not image data, the other has 300,001 characters. Both calls
  // still answer true, and the picture saved earlier stays.
  for (const json& thumb : {json("https://example.org/p.png"), json(big)})
    EXPECT_EQ(ok("set_current_app_public", {{"public", true}, {"prompts", false}, {"thumb", thumb}}), true);
  EXPECT_EQ(state.store->app_description(app).value(), "Tides by the hour");
  EXPECT_EQ(state.store->app_thumb(app).value(), picture);
  // This time the false for prompts took effect, because the app was being made public.
  EXPECT_FALSE(state.store->app_prompts_public(app).value());
  EXPECT_EQ(ok("set_current_app_public", {{"public", true}, {"prompts", false}, {"description", ""}}), true);
  // With the stored description cleared, the first request of the prompt is shown again.
  EXPECT_EQ(ok("current_app_description"), "a tide table");
}

TEST_F(GalleryCommands, AGuestMayOnlyMakePrivateAndAFailureOnTheWayLeavesTheAppPrivate) {
  const std::int64_t app = state.store->insert_app("tides", "Tides", "<p>t</p>", "local", "m", "").value();
  on_screen(app);
  library_on_server("tok1");
  // Has to come after library_on_server, which sets the same account with the role of a user.
  state.account.set(store::AuthUser{"u1", "a@example.org", "Ana", store::AccountRole::Guest});
  EXPECT_EQ(refused("set_current_app_public", {{"public", true}, {"prompts", false}}),
            "Your account cannot share apps.");
  // Set directly in the store, since the command has just refused to do it for a guest.
  ASSERT_TRUE(state.store->set_app_public(app, true));
  EXPECT_EQ(ok("set_current_app_public", {{"public", false}, {"prompts", false}}), false);

  state.account.set(store::AuthUser{"u1", "a@example.org", "Ana", store::AccountRole::User});
  state.store = std::make_shared<NoDescriptionStore>(state.store);
  EXPECT_EQ(refused("set_current_app_public", {{"public", true}, {"prompts", true}, {"description", "d"}}),
            "connection lost");
  // An error on the way must not leave the app visible with half of its choices saved, so the flag
  // is still off.
  EXPECT_FALSE(state.store->app_public(app).value());
}

TEST_F(GalleryCommands, TermsAreAskedOnlyOfASignedInAccountAndAgreedToInTheirCurrentVersion) {
  EXPECT_EQ(ok("terms_state"), json());
  EXPECT_EQ(refused("agree_to_terms"), "Sign in to agree to the Terms of Service.");
  // Without a sign-in both commands were answered locally: null for the state and a refusal for
  // agreeing.
  EXPECT_TRUE(server.requests_to("/v1/account/terms").empty());

  library_on_server("tok1");
  EXPECT_EQ(ok("terms_state"), json({{"agreed", false}}));
  EXPECT_EQ(ok("agree_to_terms"), json());
  // The version in the body is one the caller did not pass; agree_to_terms fills it in itself.
  EXPECT_EQ(server.requests_to("/v1/account/terms").back().body, R"({"version":"2026-01"})");
  EXPECT_EQ(ok("terms_state"), json({{"agreed", true}}));

  // The reply's body is blank, so the client's own sentence for a conflict is shown.
  server.script("PUT", "/v1/account/terms", gallery_answer(409, "  ", "text/plain"));
  EXPECT_EQ(refused("agree_to_terms"), "The terms have changed since. Read them again to agree.");
  server.script("GET", "/v1/account/terms", gallery_answer(404, "no terms", "text/plain"));
  // Counts the requests to this path so far, GET and PUT together, so that the two calls below can
  // be told from earlier ones.
  const std::size_t asked = server.requests_to("/v1/account/terms").size();
  EXPECT_EQ(ok("terms_state"), json());
  EXPECT_EQ(ok("agree_to_terms"), json());
  const auto after = server.requests_to("/v1/account/terms");
  // One request for each call, the last of them a GET: a server without terms answers 404 when
  // asked, and agreeing then ends without a PUT.
  ASSERT_EQ(after.size(), asked + 2);
  EXPECT_EQ(after.back().method, "GET");
}

TEST_F(GalleryCommands, BlockingAndReportingNeedASignInAndAPersonsIdIsChecked) {
  // An empty userId means the report is about the app; a filled one names the person whose comment
  // is meant.
  const json report = {{"owner", "u2"}, {"id", 7}, {"reason", "spam"}, {"message", "ads"}, {"userId", ""}};
  // "a/b" is refused for the missing sign-in and not for its form, so the sign-in is checked
  // first.
  for (const auto& [name, args] : {std::pair{"blocked_people", json::object()},
                                   std::pair{"block_person", json{{"user", "u2"}, {"block", true}}},
                                   std::pair{"block_person", json{{"user", "a/b"}, {"block", true}}},
                                   std::pair{"report_public_app", report}})
    EXPECT_EQ(refused(name, args), "Sign in to report or block.") << name;

  library_on_server("tok1");
  // The id becomes part of the request path, where a slash would name a different one, so it is
  // checked before anything is sent.
  for (const char* user : {"a/b", " ", "\u00e9", ""})
    EXPECT_EQ(refused("block_person", {{"user", user}, {"block", true}}), "Not a person.") << user;
  EXPECT_TRUE(server.requests_to("/v1/blocks/a/b").empty());
  EXPECT_EQ(ok("block_person", {{"user", "u2"}, {"block", true}}), json());
  EXPECT_EQ(server.requests_to("/v1/blocks/u2").back().method, "PUT");
  const json blocked = ok("blocked_people");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0]["name"], "Bo");
  EXPECT_EQ(ok("block_person", {{"user", "u2"}, {"block", false}}), json());
  EXPECT_EQ(ok("blocked_people"), json::array());
  // Unlike withdrawing a rating that is not there, lifting a block that is not there is an error.
  EXPECT_EQ(refused("block_person", {{"user", "u2"}, {"block", false}}), "Not found.");

  EXPECT_EQ(ok("report_public_app", report), json());
  // The empty userId is left out of the body; once it is set it is sent as user_id.
  EXPECT_EQ(server.requests_to("/v1/public/apps/u2/7/report").back().body,
            R"({"reason":"spam","message":"ads"})");
  json on_comment = report;
  on_comment["userId"] = "u3";
  EXPECT_EQ(ok("report_public_app", on_comment), json());
  EXPECT_EQ(server.requests_to("/v1/public/apps/u2/7/report").back().body,
            R"({"reason":"spam","message":"ads","user_id":"u3"})");
  // A 422 without text becomes the client's own sentence, while one with text, as in the next
  // script, is passed on word for word.
  server.script("POST", "/v1/public/apps/u2/7/report", gallery_answer(422, "", "text/plain"));
  EXPECT_EQ(refused("report_public_app", report), "That app is no longer public.");
  server.script("POST", "/v1/public/apps/u2/7/report",
                gallery_answer(422, "Already reported.", "text/plain"));
  EXPECT_EQ(refused("report_public_app", report), "Already reported.");
}

TEST_F(GalleryCommands, TheTutorialAppCarriesItsOwnLibraryAndEachCallIsANewPage) {
  std::vector<std::string> ids;
  // Seventeen calls, one more than the number of pages a task keeps, so exactly the first page has
  // to go.
  for (int n = 0; n < 17; ++n) ids.push_back(ok("tutorial_app").get<std::string>());
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 17u);
  // The task keeps its sixteen newest pages.
  EXPECT_FALSE(state.pages.has_page(ids.front()));
  for (std::size_t n = 1; n < ids.size(); ++n) EXPECT_TRUE(state.pages.has_page(ids[n])) << n;

  const std::string html = state.pages.page_html(ids.back()).value();
  EXPECT_NE(html.find("<title>Solar System</title>"), std::string::npos);
  // The page must work without a network, so it names none of these script hosts and loads no
  // script by address.
  for (const char* host : {"cdnjs", "unpkg", "jsdelivr", "<script src"})
    EXPECT_EQ(html.find(host), std::string::npos) << host;
  // The library itself, licence banner first, is the page's first script.
  const std::size_t script = html.find("<script>");
  ASSERT_NE(script, std::string::npos);
  // "<script>" is 8 characters long, so the comparison starts right behind the tag and covers the
  // first 21 characters of the banner.
  EXPECT_EQ(html.compare(script + 8, 21, "/**\n * @license\n * Co"), 0);
  EXPECT_NE(html.find("Copyright 2010-2021 Three.js Authors", script), std::string::npos);
  // The first closing tag after the library is not the last one in the page, so at least one more
  // script follows it.
  EXPECT_NE(html.find("</script>", script), html.rfind("</script>"));
  // A page can be made for another task too; its id has 36 characters, the length of a UUID
  // written as text.
  EXPECT_EQ(ok("tutorial_app", {{"task", 2}}).get<std::string>().size(), 36u);
}

}  // namespace
}  // namespace doskel::app::testing
