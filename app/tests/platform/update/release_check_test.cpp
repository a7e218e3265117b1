#include "app/platform/update/release_check.hpp"

#include <gtest/gtest.h>

#include "app/tests/support/http_double.hpp"
#include "app/tests/support/scoped_env.hpp"
#include "core/account/version.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

TEST(ParseVersion, ReadsThePartsAndRefusesAnythingElse) {
  struct Case {
    std::string text;
    std::optional<Version> version;
  };
  for (const Case& c : std::vector<Case>{
           {"v1.2", Version{1, 2, 0}},
           {" Vv1.2.3-beta.2 ", Version{1, 2, 3}},
           {"1.2.3+7", Version{1, 2, 3}},
           {"2", Version{2, 0, 0}},
           {"18446744073709551615.0.1", Version{18446744073709551615ull, 0, 1}},
           {"18446744073709551616", std::nullopt},
           {"1.2.3.4", std::nullopt},
           {"1..2", std::nullopt},
           {"1.x", std::nullopt},
           {"-1", std::nullopt},
           {"", std::nullopt},
           {"v", std::nullopt},
           {"1.2.", std::nullopt},
           {"+1", std::nullopt},
       }) {
    EXPECT_EQ(parse_version(c.text), c.version) << c.text;
  }
}

std::string health(const json& releases, const json& release = nullptr) {
  json doc = {{"name", "doskel-accounts"}, {"version", "3.1"}, {"protocol", 2}, {"auth", {"google"}}};
  if (!releases.is_null()) doc["releases"] = releases;
  if (!release.is_null()) doc["release"] = release;
  return doc.dump();
}

json desktop(json release) { return {{"desktop", std::move(release)}}; }

TEST(UpdateOffer, FollowsTheAnnouncedDesktopRelease) {
  const auto offer = update_offer_from_health(
      health(desktop({{"latest", "v0.9.4"}, {"url", "  https://doskel.app/download \n"}})), "0.9.3");
  EXPECT_EQ(
      offer.dump(),
      R"({"current":"0.9.3","latest":"0.9.4","url":"https://doskel.app/download","notes":"","required":false})");

  struct Case {
    std::string name;
    std::string body;
    json latest;  // null: no offer
    bool required = false;
  };
  const json https = "https://doskel.app/d";
  for (
      const Case& c : std::vector<Case>{
          {"equal", health(desktop({{"latest", "0.9.3"}, {"url", https}})), nullptr},
          {"older", health(desktop({{"latest", "0.9.2"}, {"url", https}})), nullptr},
          {"numbers not text", health(desktop({{"latest", "0.10.0"}, {"url", https}})), "0.10.0"},
          {"suffix kept", health(desktop({{"latest", "1.0.0-rc1"}, {"url", https}})), "1.0.0-rc1"},
          {"unreadable latest", health(desktop({{"latest", "soon"}, {"url", https}})), nullptr},
          {"required", health(desktop({{"latest", "1.0"}, {"minimum", "0.9.4"}, {"url", https}})), "1.0",
           true},
          {"minimum equal", health(desktop({{"latest", "1.0"}, {"minimum", "0.9.3"}, {"url", https}})),
           "1.0"},
          {"minimum letters", health(desktop({{"latest", "1.0"}, {"minimum", "abc"}, {"url", https}})),
           "1.0"},
          {"plain http", health(desktop({{"latest", "1.0"}, {"url", "http://doskel.app/d"}})), nullptr},
          {"capital HTTPS", health(desktop({{"latest", "1.0"}, {"url", "HTTPS://doskel.app/d"}})), nullptr},
          {"no url", health(desktop({{"latest", "1.0"}})), nullptr},
          {"top-level release", health(nullptr, {{"latest", "0.9.5"}, {"url", https}}), "0.9.5"},
          {"desktop wins",
           health(desktop({{"latest", "0.9.4"}, {"url", https}}), {{"latest", "2.0"}, {"url", https}}),
           "0.9.4"},
          {"null desktop falls back",
           health({{"desktop", nullptr}, {"ios", {{"latest", "5.0"}}}},
                  {{"latest", "0.9.6"}, {"url", https}}),
           "0.9.6"},
          {"no release", health(nullptr), nullptr},
          {"no protocol", R"({"name":"a","version":"1","release":{"latest":"2.0","url":"https://x"}})",
           nullptr},
          {"wrong type",
           R"({"name":"a","version":"1","protocol":"2","release":{"latest":"2.0","url":"https://x"}})",
           nullptr},
          {"key twice",
           R"({"name":"a","version":"1","protocol":2,"release":{"latest":"2.0","latest":"3.0","url":"https://x"}})",
           nullptr},
          {"unknown keys ignored",
           R"({"name":"a","version":"1","protocol":2,"extra":{"x":1,"x":2},"release":{"latest":"2.0","url":"https://x","y":1}})",
           "2.0"},
          {"text after the value", health(nullptr, {{"latest", "2.0"}, {"url", https}}) + " x", nullptr},
      }) {
    const auto got = update_offer_from_health(c.body, "0.9.3");
    if (c.latest.is_null()) {
      EXPECT_TRUE(got.is_null()) << c.name << ": " << got.dump();
      continue;
    }
    ASSERT_TRUE(got.is_object()) << c.name;
    EXPECT_EQ(got["latest"], c.latest) << c.name;
    EXPECT_EQ(got["required"], c.required) << c.name;
  }
}

TEST(CheckUpdate, AsksTheAccountServerUnlessSwitchedOff) {
  testing::HttpDouble server;
  server.answer(
      "GET /v1/health", 200,
      health(desktop({{"latest", "0.9.4"}, {"url", "https://doskel.app/d"}, {"notes", " Faster. "}})));
  testing::ScopedEnv env;

  env.set("BRISEL_NO_UPDATE_CHECK", "");
  EXPECT_TRUE(check_update(server.url()).is_null());
  EXPECT_TRUE(server.requests().empty());

  env.set("BRISEL_NO_UPDATE_CHECK", std::nullopt);
  const auto offer = check_update(server.url() + "/");
  EXPECT_EQ(offer["latest"], "0.9.4");
  EXPECT_EQ(offer["notes"], "Faster.");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/v1/health");
  EXPECT_FALSE(server.requests()[0].headers.contains("authorization"));

  server.answer("GET /v1/health", 503,
                health(desktop({{"latest", "0.9.4"}, {"url", "https://doskel.app/d"}})));
  EXPECT_TRUE(check_update(server.url()).is_null());
  EXPECT_TRUE(check_update("http://127.0.0.1:9").is_null());
}

}  // namespace
}  // namespace doskel::app
