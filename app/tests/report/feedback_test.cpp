#include "app/report/feedback.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "../support/http_double.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using testing::HttpDouble;

TEST(Feedback, RefusesOutOfRangeStarsAndEmptyFeedbackWithoutAsking) {
  HttpDouble server;
  struct Case {
    std::int64_t stars;
    std::string message, error;
  };
  for (const Case& c : {Case{6, "great", "Stars are 1 to 5."}, Case{-1, "great", "Stars are 1 to 5."},
                        Case{0, " \n\t\u00a0 ", "Pick some stars or write a few words first."}}) {
    const auto answer = send_feedback(server.url(), "", c.stars, c.message);
    ASSERT_FALSE(answer) << c.stars;
    EXPECT_EQ(answer.error(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST(Feedback, SendsTheTrimmedMessageAndStars) {
  HttpDouble server;
  server.answer("POST /v1/feedback", 201, "");
  ASSERT_TRUE(send_feedback(server.url() + "//", "session", 0, "  nice app \n"));
  ASSERT_TRUE(send_feedback(server.url(), "", 5, ""));
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/v1/feedback");
  EXPECT_EQ(seen[0].body, R"({"app_version":"0.9.3","message":"nice app","os":"linux x86_64","stars":0})");
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer session");
  EXPECT_EQ(seen[0].headers.at("content-type"), "application/json");
  EXPECT_FALSE(seen[1].headers.contains("authorization"));
  EXPECT_EQ(json::parse(seen[1].body)["stars"], 5);
}

TEST(Feedback, TellsThePersonWhatTheServerSaid) {
  HttpDouble server;
  struct Case {
    int status;
    std::string body, error;
  };
  for (const Case& c :
       {Case{500, "  the queue is full \n", "Could not send the feedback: the queue is full"},
        Case{404, "no such page", "Could not send the feedback (the server said 404 Not Found)."},
        Case{500, " ", "Could not send the feedback (the server said 500 Internal Server Error)."},
        Case{599, "", "Could not send the feedback (the server said 599 <unknown status code>)."}}) {
    server.answer("POST /v1/feedback", c.status, c.body, "text/plain");
    const auto answer = send_feedback(server.url(), "", 3, "hi");
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(answer.error(), c.error);
  }

  // A refused token is dropped once; the second answer counts.
  server.on("POST /v1/feedback", [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.has_header("Authorization") ? 401 : 200;
  });
  const std::size_t before = server.requests().size();
  EXPECT_TRUE(send_feedback(server.url(), "stale", 4, "hi"));
  EXPECT_EQ(server.requests().size(), before + 2);

  const auto gone = send_feedback("http://127.0.0.1:9", "", 4, "hi");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().starts_with("Could not send the feedback: ")) << gone.error();
  EXPECT_GT(gone.error().size(), std::string("Could not send the feedback: ").size());
}

}  // namespace
}  // namespace doskel::app
