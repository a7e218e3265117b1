/*
 * Checks where an app's shared-data calls are told to go: to the space of its published page, or
 * to a draft under a uid kept for the app. The fixture starts signed out, with the account double
 * as the web client's server. The tests plant notes in the library that link apps, page names and
 * spaces, then ask for the location. A noted space is answered from the library, a missing one is
 * looked up at the server, and the other cases fall back to the draft or are refused.
 */
#include "app/publishing/shared_calls.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "account_double/account_double.hpp"
#include "app/commands/publishing_commands.hpp"
#include "app/platform/secrets/secret_store.hpp"
#include "app/state/account/session_keeping.hpp"
#include "app/tests/library/library_task_fixture.hpp"
#include "app/tests/support/forwarding_store.hpp"

namespace doskel::app::testing {
namespace {

using doskel::testing::AccountDouble;
using doskel::testing::ScriptedAnswer;

// The gun_relay member is what matters here. A health answer without it, used further down, leaves
// a published app with its draft.
constexpr const char* kRelayHealth =
    R"({"name":"brisel-server","version":"1.4.0","protocol":2,"gun_relay":"ws://127.0.0.1:9/gun"})";
// Declares only who may write. The read, perVisitor and max values seen in the answers are
// defaults filled in by the code under test.
constexpr const char* kDeclaring =
    R"(<p>x</p><script type="application/json" id="doskel-shared">{"notes":{"write":"owner"}}</script>)";

// A library that takes no notes, as a store whose writes fail silently.
class NoteDroppingStore : public store::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  // Returns normally without storing anything. As meta_set has no result, a caller can notice the
  // loss only by reading the note back.
  void meta_set(const std::string&, const std::string&) override {}
};

// Task 1 over a library file, the shared-data commands, and the account
// double as the default server of the web client (signed out until
// `signed_in`).
class SharedCalls : public LibraryTask {
 protected:
  // The token and the server address live outside the fixture, so both are set explicitly instead
  // of relying on what an earlier test left.
  SharedCalls() {
    register_publishing_commands(dispatcher);
    memory_web_token().set(std::nullopt);
    set_web_client_server(server.base());
    server.add_account("tok", store::AuthUser{"u1", "a@example.org", "A", store::AccountRole::User});
  }
  ~SharedCalls() override {
    set_web_client_server("");
    memory_web_token().set(std::nullopt);
  }
  // Health comes first, so the server already gives the wanted answer when the token makes the
  // session usable.
  void signed_in(const char* health) {
    server.set_health(health);
    memory_web_token().set("tok");
  }
  std::int64_t app(const std::string& html = kDeclaring) {
    return state.store->insert_app("a board", "Board", html, "local", "m1", "").value();
  }
  // Writes the link both ways: the app's note holds the slug as given, while the page's key is
  // built from its normalized form. For " My-Page " the second key is "published:my-page". Tests
  // break one direction to model a name taken over by another app.
  void published(std::int64_t app_id, const std::string& slug) {
    state.store->meta_set("published-app:" + std::to_string(app_id), slug);
    state.store->meta_set(publishing::published_key(slug), std::to_string(app_id));
  }
  // Asks for an app by its id, so it need not be on screen. The answer is a location, not the
  // result of shared_list.
  json location(std::int64_t app_id) {
    return ok("shared_call_app", {{"appId", app_id}, {"method", "shared_list"}, {"args", json::object()}});
  }
  // Health requests are left out because learning about the relay is allowed even where the space
  // must come from the notes.
  std::size_t server_calls() {
    std::size_t count = 0;
    for (const auto& seen : server.requests()) count += seen.path == "/v1/health" ? 0 : 1;
    return count;
  }

  AccountDouble server;
};

TEST_F(SharedCalls, AnAppWithoutASpaceGetsADraftUnderAUidKeptForIt) {
  const std::int64_t id = app();
  const json first = location(id);
  ASSERT_TRUE(first["app"].is_string()) << first;
  const std::string uid = first["app"];
  EXPECT_TRUE(std::regex_match(uid, std::regex("[0-9a-f]{32}"))) << uid;
  // The uid is stored, which is why later calls for the same app give the same draft.
  EXPECT_EQ(state.store->meta_get("app-uid:" + std::to_string(id)).value(), uid);
  EXPECT_EQ(
      first,
      json({{"unpublished", true},
            {"app", uid},
            {"collections",
             {{"notes", {{"write", "owner"}, {"read", "public"}, {"perVisitor", 10}, {"max", 500}}}}}}));
  on_screen(id);
  // The variant without an id takes the app on screen. A different method and arguments lead to
  // the same location.
  EXPECT_EQ(ok("shared_call", {{"method", "shared_op"}, {"args", {{"op", "add"}}}}), first);
  // Signed out, a draft needs no request at all, not even for the health.
  EXPECT_EQ(server.requests().size(), 0U);

  // Another app has a uid of its own; a page without a block declares
  // nothing, a faulty one says why.
  const json bare = location(app("<p>plain</p>"));
  EXPECT_NE(bare["app"], uid);
  EXPECT_EQ(bare["collections"], json::object());
  EXPECT_FALSE(bare.contains("error"));
  const json faulty = location(app(R"(<script id="doskel-shared">{}</script>)"));
  EXPECT_EQ(faulty["collections"], json::object());
  EXPECT_EQ(faulty["error"], "The doskel-shared block names no collections.");
}

TEST_F(SharedCalls, ANotedSpaceIsAnsweredWithoutAsking) {
  signed_in(kRelayHealth);
  const std::int64_t id = app();
  published(id, " My-Page ");
  state.store->meta_set("published-gun:my-page", "a/b/c");
  // The slug was noted as " My-Page " but its space under "my-page", so this works only if both
  // are normalized alike. The value is split at the first slash: "a/b/c" gives owner "a" and uid
  // "b/c".
  EXPECT_EQ(location(id), json({{"gun", {{"owner", "a"}, {"uid", "b/c"}}}}));

  // A received copy reads the space it was sent with; a note without "/"
  // names none.
  const std::int64_t copy = app();
  state.store->meta_set("gun-space:" + std::to_string(copy), "owner/space");
  EXPECT_EQ(location(copy), json({{"gun", {{"owner", "owner"}, {"uid", "space"}}}}));
  const std::int64_t odd = app();
  state.store->meta_set("gun-space:" + std::to_string(odd), "nokey");
  // A malformed note is not an error; the app is treated as having no space and gets a draft.
  EXPECT_TRUE(location(odd)["unpublished"].get<bool>());
  EXPECT_EQ(server_calls(), 0U);
}

TEST_F(SharedCalls, APublishedPageLearnsItsSpaceFromTheServerOnce) {
  signed_in(kRelayHealth);
  const std::int64_t id = app();
  published(id, "Board");
  ScriptedAnswer site;
  // The wanted page comes second and is spelled "BOARD" against the local "Board", so the match
  // has to ignore case and not just take the first entry.
  site.body =
      R"({"site":"https://s","handle":"h","pages":[)"
      R"({"slug":"other","title":"O","published_at":1,"gun":{"owner":"x","uid":"y"}},)"
      R"({"slug":"BOARD","title":"B","published_at":2,"url":"https://s/board","gun":{"owner":"pk","uid":"u1"}}]})";
  server.script("GET", "/v1/site/me", site);
  const json space = {{"gun", {{"owner", "pk"}, {"uid", "u1"}}}};
  EXPECT_EQ(location(id), space);
  // The space found is noted as owner/uid under the lower-case slug. The repeated call below reads
  // that note, which keeps the count at one request.
  EXPECT_EQ(state.store->meta_get("published-gun:board").value(), "pk/u1");
  EXPECT_EQ(location(id), space);
  EXPECT_EQ(server.requests_to("/v1/site/me").size(), 1U);

  // A page without a space, and a failing request.
  const std::int64_t second = app();
  published(second, "other2");
  site.body = R"({"site":"https://s","pages":[{"slug":"other2","title":"O","published_at":1,"gun":null}]})";
  server.script("GET", "/v1/site/me", site);
  EXPECT_TRUE(location(second)["unpublished"].get<bool>());
  site.status = 500;
  site.body = "down";
  server.script("GET", "/v1/site/me", site);
  // A failed lookup is reported, not answered with a draft, since the app may well have a space.
  // The server is asked again because the earlier answer without a space left no note to reuse.
  EXPECT_EQ(refused("shared_call_app", {{"appId", second}, {"method", "shared_list"}, {"args", nullptr}}),
            "the API server at " + server.base() + " answered 500 down");
}

TEST_F(SharedCalls, WithoutARelayOrASignInOrItsOwnPageTheAppKeepsItsDraft) {
  const std::int64_t id = app();
  published(id, "board");
  EXPECT_TRUE(location(id)["unpublished"].get<bool>());  // signed out
  signed_in(R"({"name":"brisel-server","version":"1.4.0","protocol":2})");
  set_web_client_server(server.base());
  EXPECT_TRUE(location(id)["unpublished"].get<bool>());  // no relay
  // The name was published again from another app.
  signed_in(kRelayHealth);
  set_web_client_server(server.base());
  // Points the page's note at another id while this app still names the slug. The space noted next
  // must then be ignored, as it belongs to the page's present app.
  state.store->meta_set(publishing::published_key("board"), std::to_string(id + 100));
  state.store->meta_set("published-gun:board", "pk/u1");
  EXPECT_TRUE(location(id)["unpublished"].get<bool>());
  // Each of the three cases is settled before the site is asked.
  EXPECT_EQ(server_calls(), 0U);
}

TEST_F(SharedCalls, RefusalsNameWhatIsMissing) {
  EXPECT_EQ(refused("shared_call", {{"method", "shared_list"}, {"args", json::object()}}),
            "Open or build an app first.");
  const std::int64_t id = app();
  ASSERT_TRUE(state.store->delete_app(id));
  EXPECT_EQ(refused("shared_call_app", {{"appId", id}, {"method", "shared_list"}, {"args", json::object()}}),
            "That app is no longer in the library.");

  NoteDroppingStore forgetful(state.store);
  // The app is inserted through the real store, so only the uid's note is lost. The call has to
  // fail here: a uid that was not kept would differ the next time and split the app's data.
  EXPECT_EQ(publishing::shared_app_uid(forgetful, app()).error().message, "Could not save to the library.");
}

TEST(PageNoteKeys, ASlugIsTrimmedAndLowerCasedByUnicodeRules) {
  EXPECT_EQ(publishing::published_key("  My-Page "), "published:my-page");
  // Letters outside ASCII are lowered too, so a byte-wise lower-casing would not pass.
  EXPECT_EQ(publishing::published_gun_key("\u00c9T\u00c9"), "published-gun:\u00e9t\u00e9");
  EXPECT_EQ(publishing::published_key("\u0394\u03a9"), "published:\u03b4\u03c9");
}

}  // namespace
}  // namespace doskel::app::testing
