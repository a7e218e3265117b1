#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/tests/support/http_double.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/state/account/origin_info.hpp"
#include "library_task_fixture.hpp"

namespace doskel::app::testing {
namespace {

// The keys of an object in the order they were sent.
std::vector<std::string> keys(const nlohmann::ordered_json& object) {
  std::vector<std::string> out;
  for (const auto& [key, value] : object.items()) out.push_back(key);
  return out;
}

nlohmann::ordered_json as_sent(const std::string& text) { return nlohmann::ordered_json::parse(text); }

class VersionCommands : public LibraryTask {};

TEST_F(VersionCommands, ListsNewestFirstWithSharedPromptsAndEveryKeyInByteOrder) {
  const auto app = app_with_versions(3);
  on_screen(app);
  state.store->meta_set("shared_prompts." + std::to_string(app),
                        R"({"by":"maker","prompts":["a clock"],"Zed":1})");
  // Without an account-server client no origin is looked up.
  state.store->meta_set("origin." + std::to_string(app), "maker/42");

  const auto list = as_sent(sent("app_versions"));
  EXPECT_EQ(keys(list),
            (std::vector<std::string>{"app_id", "prompt", "shared_prompts", "title", "versions"}));
  EXPECT_EQ(keys(list["shared_prompts"]), (std::vector<std::string>{"Zed", "by", "prompts"}));
  ASSERT_EQ(list["versions"].size(), 3u);
  EXPECT_EQ(keys(list["versions"][0]),
            (std::vector<std::string>{"created_at", "current", "html_bytes", "id", "kind", "lines_added",
                                      "lines_removed", "model", "provider", "request", "restored_from",
                                      "title", "version"}));
  EXPECT_EQ(list["versions"][0]["version"], 3);
  EXPECT_EQ(list["versions"][0]["current"], true);
  EXPECT_EQ(list["versions"][0]["kind"], "refined");
  EXPECT_EQ(list["versions"][2]["kind"], "created");
  EXPECT_EQ(list["versions"][0]["model"], "m1");
  EXPECT_EQ(list["prompt"], "step 1 \u2192 step 2 \u2192 step 3");

  state.store->meta_set("shared_prompts." + std::to_string(app), "{not json");
  EXPECT_FALSE(ok("app_versions").contains("shared_prompts"));
}

TEST_F(VersionCommands, RefusesWithoutAnAppOrWhileATurnRunsOrForAnotherAppsVersion) {
  EXPECT_EQ(refused("app_versions"), "Open or build an app first.");
  const auto app = app_with_versions(2);
  const auto other = app_with_versions(2, "Clock");
  on_screen(app);
  const std::int64_t foreign = rows(other)[2];
  EXPECT_EQ(refused("app_version_diff", {{"version", foreign}}), "That version no longer exists.");
  EXPECT_EQ(refused("app_version_restore", {{"version", foreign}}), "That version no longer exists.");
  EXPECT_EQ(refused("app_version_preview", {{"version", 7}}), "That version no longer exists.");
  {
    auto held = task_session(state, 1)->conversation_state.lock();  // a turn holds the task
    EXPECT_EQ(refused("app_step", {{"delta", -1}}),
              "Still working on the previous request. Press Esc to stop it.");
  }
  EXPECT_EQ(call_and_wait(dispatcher, "app_versions", {{"token", "wrong"}, {"task", 1}}).value,
            "unauthorized");
  EXPECT_EQ(current_html(other), page(2));
  EXPECT_TRUE(render.payloads().empty());
}

TEST_F(VersionCommands, DiffsAgainstTheVersionBeforeAndPreviewsByNumber) {
  const auto app = app_with_versions(2);
  // Version 3: a new title over the same page.
  ASSERT_TRUE(state.store->edit_app(app, "rename", page(2), std::string("Plant diary")));
  on_screen(app);
  const auto row = rows(app);

  const json first = ok("app_version_diff", {{"version", row.at(1)}});
  EXPECT_EQ(first["version"], 1);
  EXPECT_TRUE(first["against"].is_null());

  const auto second = as_sent(sent("app_version_diff", {{"version", row.at(2)}}));
  EXPECT_EQ(keys(second), (std::vector<std::string>{"version", "against", "lines"}));
  EXPECT_EQ(keys(second["lines"][0]), (std::vector<std::string>{"tag", "text", "old", "new"}));
  EXPECT_EQ(second["against"], 1);
  EXPECT_EQ(json(second["lines"]), json::parse(R"([{"tag":" ","text":"<p>line a</p>","old":1,"new":1},
                            {"tag":"-","text":"<p>version 1</p>","old":2,"new":null},
                            {"tag":"+","text":"<p>version 2</p>","old":null,"new":2}])"));
  EXPECT_EQ(ok("app_version_diff", {{"version", row.at(3)}})["lines"], json::array());

  // The number, not the row id: version 1 of this app.
  const json id = ok("app_version_preview", {{"version", 1}});
  ASSERT_TRUE(id.is_string());
  EXPECT_EQ(state.pages.page_html(id.get<std::string>()), page(1));
  EXPECT_EQ(current_html(app), page(2));
}

TEST_F(VersionCommands, RestoringRecordsARestoredVersionAndShowsIt) {
  const auto app = app_with_versions(5);
  on_screen(app);

  const json opened = ok("app_version_restore", {{"version", rows(app).at(2)}});
  EXPECT_EQ(opened, (json{{"title", "Plant log"}, {"prompt", "step 1"}, {"path", ""}}));
  ASSERT_EQ(done.payloads().size(), 1u);
  EXPECT_EQ(done.payloads()[0]["text"], "Version 2 is now the current app.");
  ASSERT_EQ(render.payloads().size(), 1u);
  EXPECT_EQ(state.pages.page_html(render.payloads()[0]["id"]), page(2));
  EXPECT_EQ(current_html(app), page(2));

  const json newest = ok("app_versions")["versions"][0];
  EXPECT_EQ(newest["version"], 6);
  EXPECT_EQ(newest["kind"], "restored");
  EXPECT_EQ(newest["restored_from"], 2);
}

TEST_F(VersionCommands, StepsThroughVersionsAndAnswersNullPastEitherEnd) {
  const auto app = app_with_versions(3);
  on_screen(app);

  EXPECT_EQ(ok("app_step", {{"delta", 1}}), nullptr);
  EXPECT_EQ(ok("app_step", {{"delta", -3}}), nullptr);
  EXPECT_TRUE(render.payloads().empty());
  EXPECT_EQ(current_html(app), page(3));

  EXPECT_EQ(ok("app_step", {{"delta", -2}})["title"], "Plant log");
  EXPECT_EQ(done.payloads().back()["text"], "Version 1 is now the current app.");
  EXPECT_EQ(current_html(app), page(1));
  EXPECT_EQ(ok("app_step", {{"delta", -1}}), nullptr);  // the first version
  EXPECT_EQ(current_html(app), page(1));
  ok("app_step", {{"delta", 1}});
  EXPECT_EQ(done.payloads().back()["text"], "Version 2 is now the current app.");
  EXPECT_EQ(rows(app).size(), 3u);  // a step records no version
}

// The list against the account server's double: the bearer is checked, and
// a look-up that finds nothing or fails leaves the list without `origin`.
class VersionOrigin : public LibraryTask {
 protected:
  void serve(bool public_pages) {
    store::Health health;
    health.public_pages = public_pages;
    state.api = testing::client_of(server.url(), "sess", health);
  }
  void answer_with_bearer(const std::string& path, std::string body) {
    server.on("GET " + path, [body](const httplib::Request& req, httplib::Response& res) {
      if (req.get_header_value("Authorization") != "Bearer sess") {
        res.status = 401;
        return;
      }
      res.set_content(body, "application/json");
    });
  }
  json listed_origin(std::int64_t app, const std::string& origin) {
    state.store->meta_set("origin." + std::to_string(app), origin);
    return ok("app_versions").value("origin", json());
  }
  HttpDouble server;
};

constexpr const char* kRecord =
    R"({"owner":"maker","owner_name":"Mia Maker","id":42,"title":"Clock","prompt":"a clock","updated":9,)"
    R"("created_at":1700000000,"rating":4.5,"ratings":12})";

TEST_F(VersionOrigin, AServerThatServesSingleEntriesIsAskedForTheRecord) {
  serve(true);
  const auto app = app_with_versions(1);
  on_screen(app);
  answer_with_bearer("/v1/public/apps/maker/42/info", kRecord);
  answer_with_bearer(
      "/v1/public/apps/maker/-7/info",
      R"({"owner":"maker","owner_name":"M","id":-7,"title":"t","prompt":"","updated":1,"rating":null})");
  server.answer("GET /v1/public/apps/maker/9/info", 500, "down");

  state.store->meta_set("origin." + std::to_string(app), "maker/42");
  EXPECT_EQ(keys(as_sent(sent("app_versions"))["origin"]),
            (std::vector<std::string>{"created_at", "owner_name", "rating", "ratings"}));
  const json origin = listed_origin(app, "maker/42");
  EXPECT_EQ(keys(nlohmann::ordered_json(origin)),
            (std::vector<std::string>{"created_at", "owner_name", "rating", "ratings"}));
  EXPECT_EQ(
      origin,
      (json{{"created_at", 1700000000}, {"owner_name", "Mia Maker"}, {"rating", 4.5}, {"ratings", 12}}));
  EXPECT_EQ(listed_origin(app, "maker/-7"),
            (json{{"created_at", 0}, {"owner_name", "M"}, {"rating", nullptr}, {"ratings", 0}}));

  const std::size_t asked = server.requests().size();
  struct Case {
    const char* origin;
    bool asks;
  };
  for (const Case& c : {Case{"maker42", false}, Case{"maker/", false}, Case{"maker/+", false},
                        Case{"maker/4x", false}, Case{"maker/99999999999999999999", false},
                        Case{"maker/43", true} /* 404 */, Case{"maker/9", true} /* 500 */}) {
    EXPECT_TRUE(listed_origin(app, c.origin).is_null()) << c.origin;
  }
  EXPECT_EQ(server.requests().size(), asked + 2);
  EXPECT_EQ(listed_origin(app, "maker/+42")["owner_name"], "Mia Maker");
}

TEST_F(VersionOrigin, AServerWithoutSingleEntriesIsSearchedInTheWholeList) {
  serve(false);
  const auto app = app_with_versions(1);
  on_screen(app);
  answer_with_bearer(
      "/v1/public/apps",
      std::string("[") +
          R"({"owner":"other","owner_name":"O","id":42,"title":"t","prompt":"","updated":1},)" + kRecord +
          "]");
  EXPECT_EQ(listed_origin(app, "maker/42")["owner_name"], "Mia Maker");
  EXPECT_TRUE(listed_origin(app, "maker/41").is_null());
  EXPECT_EQ(server.requests().back().path, "/v1/public/apps");
}

TEST(OriginJson, ARatingThatIsNotAFiniteNumberIsNull) {
  PublicApp app;
  for (double rating : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    app.rating = rating;
    EXPECT_TRUE(origin_json(app)["rating"].is_null());
  }
}

}  // namespace
}  // namespace doskel::app::testing
