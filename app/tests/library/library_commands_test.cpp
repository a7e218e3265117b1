/*
 * Runs the library commands through a real dispatcher over a store that refuses pages and briefs,
 * so the answers checked here come from the commands' own filtering, sorting and paging. The
 * fixture puts that store in front of the state's own before it registers the commands. A test
 * then either sets a fixed listing on the wrapper or inserts real apps, which pass through to the
 * inner store. `call` adds the session token and waits for the answer, while `sent` hands the
 * dispatcher a raw call to keep the order of the keys. The failure switches are flipped between
 * two calls, so one command can be compared with and without the failure.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "app/tests/agent/turn_task_fixture.hpp"
#include "app/tests/support/forwarding_store.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/dispatch/dispatcher.hpp"
#include "app/commands/library/library_commands.hpp"
#include "app/commands/session_commands.hpp"

namespace doskel::app::testing {
namespace {

using store::AppSummary;

// A library whose store cannot page or list briefs, so the commands compute
// them; the listing and the categories may be set by the test or fail.
class NoPagingStore final : public store::testing::ForwardingStore {
 public:
  using ForwardingStore::ForwardingStore;
  Result<store::AppsPage> apps_page(const store::AppsQuery&) override { return fail("no paging here"); }
  Result<std::vector<AppSummary>> app_briefs(std::uint64_t) override { return fail("no briefs here"); }
  // An optional, not an empty vector, marks "not set": a test can list zero apps without falling
  // through to the inner store. The listing is copied out, so it answers any number of calls.
  Result<std::vector<AppSummary>> list_apps() override {
    if (listed) return *listed;
    return inner->list_apps();
  }
  Result<std::vector<std::string>> categories() override {
    if (categories_fail) return fail("categories unreadable");
    // A category outside this list, such as "zzz" in `four_and_one`, counts as "other" as long as
    // the list can be read.
    return std::vector<std::string>{"games", "work", "other"};
  }
  Result<std::optional<std::string>> app_thumb(std::int64_t app) override {
    if (thumb_fails) return fail("thumbnail unreadable");
    return inner->app_thumb(app);
  }
  // Not atomic, unlike the switches below, so set it only while no command is running.
  std::optional<std::vector<AppSummary>> listed;
  std::atomic<bool> categories_fail = false, thumb_fails = false;
};

// The arguments are positional, and `created`, `used` and `last` are neighbours of one type:
// swapping them compiles and only shows up as a wrong sort order.
AppSummary summary(std::int64_t id, std::string title, std::string prompt, std::int64_t created,
                   std::int64_t used, std::int64_t last, std::optional<std::string> category,
                   bool downloaded) {
  AppSummary a;
  a.id = id;
  a.title = std::move(title);
  a.prompt = std::move(prompt);
  a.created_at = created;
  a.use_count = used;
  a.last_used_at = last;
  a.category = std::move(category);
  a.downloaded = downloaded;
  return a;
}

class LibraryCommands : public TurnTaskFixture {
 protected:
  LibraryCommands() : dispatcher(*runtime) {
    state.session_token = make_session_token();
    // The wrapper takes the present store as its inner one before it replaces it in the state; the
    // other way round it would forward to itself. `wrapped` keeps the concrete type so that tests
    // can reach the switches.
    wrapped = std::make_shared<NoPagingStore>(state.store);
    state.store = wrapped;
    register_session_commands(dispatcher, state);
    register_library_commands(dispatcher);
  }

  Answer call(const std::string& name, json args = json::object()) {
    // `args` is the method's own copy, so the caller's object stays without the token.
    args["token"] = state.session_token;
    return call_and_wait(dispatcher, name, args);
  }

  static std::vector<std::int64_t> ids(const json& apps) {
    std::vector<std::int64_t> out;
    // A refused command answers with a string, and asking a string for "id" throws, so a failure
    // cannot pass for an empty list of apps.
    for (const auto& app : apps) out.push_back(app["id"]);
    return out;
  }

  // The answer exactly as the command wrote it, keys in their order.
  nlohmann::ordered_json sent(const std::string& name, json args) {
    args["token"] = state.session_token;
    // A promise cannot be copied, so the reply callback shares ownership of it through the
    // pointer. The callback ignores the success flag: a failed command hands back its error value
    // here.
    auto promise = std::make_shared<std::promise<nlohmann::ordered_json>>();
    auto future = promise->get_future();
    CommandCall call;
    call.name = name;
    call.args = std::make_shared<const json>(std::move(args));
    call.window = "main";
    call.reply = std::make_shared<Reply>(
        [promise](bool, const nlohmann::ordered_json& value) { promise->set_value(value); });
    dispatcher.handle(std::move(call));
    return future.get();
  }

  // The keys of an object (or of its item `index`) in the order written.
  static std::vector<std::string> keys_in_order(nlohmann::ordered_json value,
                                                std::optional<std::size_t> index = {}) {
    // The assignment takes its argument by value, so the item is copied out before the array that
    // holds it is replaced. An index past the end throws.
    if (index) value = value.at(*index);
    std::vector<std::string> keys;
    for (const auto& [key, item] : value.items()) keys.push_back(key);
    return keys;
  }

  // Four apps of the person and one downloaded, in the store's order.
  void four_and_one() {
    // App 3 is the downloaded one and has the latest creation and last use, so only the rule that
    // own apps come first can put it last. Apps 1 and 4 have titles that differ only in case, app
    // 2 has no category, and app 3 has one the store does not list.
    wrapped->listed = std::vector<AppSummary>{
        summary(3, "Aardvark", "zoo", 30, 0, 300, "zzz", true),
        summary(2, "apple", "fruit", 20, 5, 200, std::nullopt, false),
        summary(1, "Banana", "yellow", 10, 6, 100, "games", false),
        summary(4, "banana", "a list \u2192 with dates", 5, 1, 50, "work", false),
    };
  }

  Dispatcher dispatcher;
  std::shared_ptr<NoPagingStore> wrapped;
};

TEST_F(LibraryCommands, FallbackPageFiltersSortsAndPagesOwnAppsFirst) {
  four_and_one();
  struct Case {
    json query;
    std::vector<std::int64_t> ids;
    json next;
  };
  const std::vector<Case> cases{
      {json::object(), {2, 1, 4, 3}, nullptr},
      {{{"sort", "recent"}}, {2, 1, 4, 3}, nullptr},
      {{{"sort", "name"}}, {2, 4, 1, 3}, nullptr},  // equal titles: higher id first
      {{{"sort", "newest"}}, {2, 1, 4, 3}, nullptr},
      {{{"sort", "used"}}, {1, 2, 4, 3}, nullptr},
      {{{"category", "other"}}, {2, 3}, nullptr},  // none, or one the library does not know
      {{{"category", "games"}}, {1}, nullptr},
      {{{"kind", "mine"}}, {2, 1, 4}, nullptr},
      {{{"kind", "downloaded"}}, {3}, nullptr},
      {{{"q", "DATES  List"}}, {4}, nullptr},
      {{{"limit", 1}, {"offset", 1}}, {1}, 2},
      {{{"limit", 0}}, {2}, 1},
      {{{"offset", 10}}, {}, nullptr},
  };
  // `all` stays 4 in every case, even where the filter leaves nothing: it counts the listing
  // before filters and paging, the downloaded app included.
  for (const auto& c : cases) {
    const Answer page = call("list_apps_page", {{"query", c.query}});
    ASSERT_TRUE(page.ok) << c.query << ": " << page.value;
    EXPECT_EQ(ids(page.value["apps"]), c.ids) << c.query;
    EXPECT_EQ(page.value["next"], c.next) << c.query;
    EXPECT_EQ(page.value["all"], 4) << c.query;
  }

  // The page shows the first request though the search read the whole chain.
  const Answer found = call("list_apps_page", {{"query", {{"q", "dates"}}}});
  EXPECT_EQ(found.value["apps"][0]["prompt"], "a list");
  EXPECT_EQ(found.value["total"], 1);
  // `nlohmann::json` sorts its keys, so the order can only be checked on the ordered value that
  // `sent` returns.
  EXPECT_EQ(keys_in_order(sent("list_apps_page", {{"query", {{"q", "dates"}}}})),
            (std::vector<std::string>{"apps", "next", "total", "all"}));

  // Without the category list only apps without a category count as "other".
  wrapped->categories_fail = true;
  // App 3 was part of this answer above; with no list to check "zzz" against, it drops out and app
  // 2 remains.
  EXPECT_EQ(ids(call("list_apps_page", {{"query", {{"category", "other"}}}}).value["apps"]),
            std::vector<std::int64_t>{2});
}

TEST_F(LibraryCommands, FallbackPagesHoldAtMostAThousandApps) {
  std::vector<AppSummary> many;
  // Odd ids are own apps and even ids downloaded, 750 of each, and the last use equals the id. The
  // own apps therefore run from 1499 down to 1 at indexes 0 to 749, and the downloaded ones start
  // with 1500 at index 750.
  for (std::int64_t id = 1; id <= 1500; ++id)
    many.push_back(summary(id, "App", "r", id, 0, id, std::nullopt, id % 2 == 0));
  wrapped->listed = many;

  // Leaving the limit out and asking for 5000 must both end at 1000 apps, while `total` still
  // counts all 1500.
  for (const json& query : {json::object(), json{{"limit", 5000}}}) {
    const Answer page = call("list_apps_page", {{"query", query}});
    ASSERT_TRUE(page.ok) << page.value;
    ASSERT_EQ(page.value["apps"].size(), 1000u) << query;
    EXPECT_EQ(page.value["next"], 1000);
    EXPECT_EQ(page.value["total"], 1500);
    EXPECT_EQ(page.value["apps"][0]["id"], 1499);  // own apps first, most recent first
    EXPECT_EQ(page.value["apps"][749]["id"], 1);   // the last of the own apps
    EXPECT_EQ(page.value["apps"][750]["id"], 1500);
  }
}

TEST_F(LibraryCommands, ListedAppsKeepTheirKeyOrderAndBriefsFallBack) {
  // No listing is set in this test, so the wrapper passes `list_apps` on to the inner store and
  // real rows are read.
  auto first =
      state.store->insert_app("a clock \u2192 with seconds", "Clock", "<p>c</p>", "local", "m", "en");
  auto second = state.store->insert_app("a timer", "Timer", "<p>t</p>", "local", "m", "en");
  ASSERT_TRUE(first && second);
  // The touch makes the second app the most recently used, which is why a limit of 1 must pick it
  // and the clock comes second in the full list.
  ASSERT_TRUE(state.store->touch(*second));

  const Answer listed = call("list_apps");
  ASSERT_TRUE(listed.ok) << listed.value;
  EXPECT_EQ(keys_in_order(sent("list_apps", json::object()), 0),
            (std::vector<std::string>{"id", "title", "prompt", "use_count", "created_at", "last_used_at",
                                      "language", "public", "downloaded", "category", "design_system",
                                      "completed"}));

  const Answer one = call("list_app_briefs", {{"limit", 1}});
  ASSERT_TRUE(one.ok) << one.value;
  EXPECT_EQ(ids(one.value), std::vector<std::int64_t>{*second});
  const Answer all = call("list_app_briefs");
  ASSERT_EQ(all.value.size(), 2u);
  EXPECT_EQ(all.value[1]["prompt"], "a clock \u2192 with seconds");  // the fallback keeps whole chains
}

TEST_F(LibraryCommands, ThumbnailsByIdEachOnceAndAFailureFailsThemAll) {
  auto a = state.store->insert_app("a", "A", "<p>a</p>", "local", "m", "en");
  auto b = state.store->insert_app("b", "B", "<p>b</p>", "local", "m", "en");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(state.store->set_app_thumb(*a, "data:image/jpeg;base64,AAAA"));
  ASSERT_TRUE(state.store->set_app_thumb(*b, "data:image/jpeg;base64,BBBB"));

  // An empty list of ids asks for nothing and gives an empty object, whereas leaving `ids` out, as
  // further down, gives every thumbnail.
  EXPECT_EQ(call("app_thumbs", {{"ids", json::array()}}).value, json::object());
  // The repeated id gives one entry, and the id that belongs to no app is left out without an
  // error.
  const Answer picked = call("app_thumbs", {{"ids", {*a, *a, *b + 100}}});
  ASSERT_TRUE(picked.ok) << picked.value;
  EXPECT_EQ(picked.value, (json{{std::to_string(*a), "data:image/jpeg;base64,AAAA"}}));
  EXPECT_EQ(call("app_thumbs").value.size(), 2u);
  const Answer revs = call("app_thumb_revs");
  ASSERT_TRUE(revs.ok);
  EXPECT_TRUE(revs.value.contains(std::to_string(*a)) && revs.value.contains(std::to_string(*b)));

  // From here on each thumbnail read by id fails, and the store's message must arrive as the
  // answer in place of a partial object.
  wrapped->thumb_fails = true;
  const Answer failed = call("app_thumbs", {{"ids", {*a}}});
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.value, "thumbnail unreadable");
}

TEST_F(LibraryCommands, SignedOutOnlyTheCategoriesReachTheStoreAndArgumentsAreChecked) {
  sign_in(state, std::nullopt);
  // The forced failure serves as a marker: its text can only come from the store, so seeing it
  // while signed out proves that the command got that far.
  wrapped->categories_fail = true;
  EXPECT_EQ(call("list_categories").value, "categories unreadable");
  EXPECT_EQ(call("list_apps").value, "signed_out");
  EXPECT_EQ(call("list_apps_page", {{"query", json::object()}}).value, "signed_out");

  // Signed in again, so the refusals below are about the arguments and not the account.
  sign_in(state, AccountRole::User);
  EXPECT_EQ(
      call("list_apps_page").value,
      "invalid args `query` for command `list_apps_page`: command list_apps_page missing required key query");
  // A limit of 0 is accepted and raised, but -1 is already refused while the arguments are read.
  // Only the start of the message is compared, because the rest is the parser's own wording.
  const Answer typed = call("list_apps_page", {{"query", {{"limit", -1}}}});
  EXPECT_FALSE(typed.ok);
  EXPECT_TRUE(
      typed.value.get<std::string>().starts_with("invalid args `query` for command `list_apps_page`: "))
      << typed.value;
}

}  // namespace
}  // namespace doskel::app::testing
