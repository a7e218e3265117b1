#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "app/tests/support/library_meta_fixture.hpp"
#include "app/tests/support/test_state.hpp"
#include "app/commands/register_commands.hpp"
#include "app/state/app_state.hpp"
#include "app/looks/theme/custom_themes.hpp"
#include "core/theme/custom_theme.hpp"
#include "store/sqlite/sqlite_store.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {
using nlohmann::json;
using testing::Answer;
using testing::call_and_wait;

ThemeJson palette() {
  return {{"bg", "#ffffff"},     {"surface", "#fafafa"}, {"surface_2", "#f0f0f0"},
          {"fg", "#111111"},     {"muted", "#666666"},   {"border", "#dddddd"},
          {"accent", "#e61a27"}, {"accent_fg", "#fff"},  {"danger", "#c00"}};
}

ThemeJson normalised(const std::string& name, const std::string& about = "") {
  auto theme =
      core::theme::normalize_custom_theme(ThemeJson{{"name", name}, {"about", about}, {"light", palette()}});
  EXPECT_TRUE(theme) << theme.error();
  return *theme;
}

class ThemeCommands : public testing::LibraryMetaCommands {
 protected:
  std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e["id"]);
    return out;
  }
};

TEST_F(ThemeCommands, SavingTheSameSlugReplacesAtTheEndAndStaysPublic) {
  serve(false);
  ASSERT_TRUE(save_custom_theme(state, normalised("My Theme!", "first")));
  ASSERT_TRUE(save_custom_theme(state, normalised("Other")));
  ok("set_custom_theme_public", {{"id", "custom-my-theme"}, {"public", true}});
  ASSERT_TRUE(save_custom_theme(state, normalised("my theme", "second")));
  ASSERT_TRUE(save_custom_theme(state, normalised("?!")));
  const json list = ok("get_custom_themes", {{"local", json::array()}});
  EXPECT_EQ(ids(list), (std::vector<std::string>{"custom-other", "custom-my-theme", "custom-theme"}));
  EXPECT_EQ(list[1]["about"], "second");
  EXPECT_EQ(list[1]["public"], true);
  EXPECT_FALSE(list[0].contains("public"));

  EXPECT_EQ(ids(ok("set_custom_theme_public", {{"id", "custom-my-theme"}, {"public", false}})).size(), 3u);
  EXPECT_FALSE(ok("get_custom_themes", {{"local", json::array()}})[1].contains("public"));
  EXPECT_EQ(refused("set_custom_theme_public", {{"id", "custom-gone"}, {"public", true}}),
            "There is no such theme.");
  EXPECT_EQ(ids(ok("delete_custom_theme", {{"id", "custom-other"}})),
            (std::vector<std::string>{"custom-my-theme", "custom-theme"}));
  EXPECT_EQ(ids(ok("delete_custom_theme", {{"id", "custom-other"}})).size(), 2u);  // none removed: no error
}

TEST_F(ThemeCommands, AnEmptyStoreAdoptsTheValidLocalEntriesOnce) {
  json good = normalised("Kept");
  good["id"] = "custom-kept";
  good["public"] = true;
  json bad_font = good;
  bad_font["id"] = "custom-bad-font";
  bad_font["font"] = "x{}";
  json bad_id = good;
  bad_id["id"] = "custom-Bad/Id";
  json scripted_logo = good;
  scripted_logo["id"] = "custom-logo";
  scripted_logo["logo"] = "data:image/svg+xml;base64,PHN2Zz48c2NyaXB0Lz48L3N2Zz4=";  // <svg><script/></svg>
  json plain_logo = good;
  plain_logo["id"] = "custom-plain-logo";
  plain_logo["logo"] = "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=";  // <svg></svg>
  const json local = json::array({good, bad_font, bad_id, scripted_logo, plain_logo, {{"id", "minimal"}}});

  const json adopted = ok("get_custom_themes", {{"local", local}});
  EXPECT_EQ(ids(adopted), (std::vector<std::string>{"custom-kept", "custom-plain-logo"}));
  EXPECT_EQ(adopted[0]["public"], true);
  EXPECT_EQ(adopted[1]["logo"], "data:image/svg+xml;base64,PHN2Zz48L3N2Zz4=");

  // Afterwards the stored list wins over any local copy.
  ok("delete_custom_theme", {{"id", "custom-kept"}});
  EXPECT_EQ(ids(ok("get_custom_themes", {{"local", local}})),
            (std::vector<std::string>{"custom-plain-logo"}));
  ok("delete_custom_theme", {{"id", "custom-plain-logo"}});
  EXPECT_EQ(ok("get_custom_themes", {{"local", local}}), json::array());
}

TEST_F(ThemeCommands, StoredTextThatIsNotAListIsEmptyAndForeignEntriesAreDropped) {
  serve(false);
  meta["custom_themes"] = R"([{"id":"custom-a","name":"A"},{"id":"ds-b"},7,{"id":3}])";
  EXPECT_EQ(ids(ok("get_custom_themes", {{"local", json::array()}})), (std::vector<std::string>{"custom-a"}));
  meta["custom_themes"] = "{}";
  EXPECT_EQ(ok("get_custom_themes", {{"local", json::array({normalised("X")})}}), json::array());
}

TEST_F(ThemeCommands, ALocalLibrarySharesNothingAndAsksNoServer) {
  EXPECT_EQ(refused("set_custom_theme_public", {{"id", "custom-a"}, {"public", true}}),
            "Sharing themes needs a Doskel server.");
  EXPECT_EQ(ok("public_themes"), json::array());
  EXPECT_EQ(ok("public_theme", {{"id", "public-x"}}), nullptr);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ThemeCommands, APagingServerIsAskedForBriefEntriesAndOneById) {
  serve(true);
  bool brief = false;
  server.on("GET /v1/public/themes", [&](const httplib::Request& req, httplib::Response& res) {
    brief = req.get_param_value("brief") == "true";
    res.set_content(R"([{"id":"public-one","owner_name":"Ann","logo_rev":2}])", "application/json");
  });
  server.answer("GET /v1/public/themes/public-one", 200,
                R"({"id":"public-one","logo":"data:image/png;base64,AA=="})");
  EXPECT_EQ(ok("public_themes")[0]["owner_name"], "Ann");
  EXPECT_TRUE(brief);
  EXPECT_EQ(ok("public_theme", {{"id", "public-one"}})["logo"], "data:image/png;base64,AA==");
  EXPECT_EQ(ok("public_theme", {{"id", "../x?y"}}), nullptr);  // one segment; 404 from the double
  EXPECT_EQ(server.requests().back().path, "/v1/public/themes/../x?y");
}

TEST_F(ThemeCommands, AServerWithoutPagingIsSearchedInTheWholeList) {
  serve(false);
  server.answer("GET /v1/public/themes", 200,
                R"([{"id":"public-a","name":"A"},{"id":"public-b","name":"B"}])");
  EXPECT_EQ(ok("public_theme", {{"id", "public-b"}})["name"], "B");
  EXPECT_EQ(ok("public_theme", {{"id", "public-c"}}), nullptr);
  server.answer("GET /v1/public/themes", 500, "down");
  EXPECT_TRUE(refused("public_themes").starts_with("the API server at "));
}

}  // namespace
}  // namespace doskel::app
