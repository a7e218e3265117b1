/*
 * Drives the report_error and send_feedback commands through the dispatcher, as a caller would.
 * The fixture wires them to a local HTTP double and a fixed account token. Each command is checked
 * for its success value, what it records or sends, and its refusal of a wrong call token.
 */
#include "app/commands/report_commands.hpp"

#include <gtest/gtest.h>

#include "app/tests/support/app_debug_recorder.hpp"
#include "app/tests/support/command_fixture.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/platform/report/error_reporter.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;

class ReportCommands : public testing::CommandFixture {
 protected:
  ReportCommands() {
    register_report_commands(dispatcher, {[this] { return server.url(); },
                                          [](const AppState&) { return std::string("account-session"); }});
  }
  testing::HttpDouble server;
};

TEST_F(ReportCommands, ReportErrorRecordsMissingStackAndContextAsEmptyTexts) {
  // The recorder is shared by the whole process, so entries of earlier tests must go before the
  // backlog is counted.
  testing::app_debug_recorder().clear();
  const auto answer = call("report_error", with_token({{"kind", "ui"}, {"message", "boom"}}));
  ASSERT_TRUE(answer.ok);
  EXPECT_TRUE(answer.value.is_null());
  const json backlog = debug_recorder()->backlog();
  ASSERT_EQ(backlog.size(), 1u);
  EXPECT_EQ(backlog[0]["kind"], "local_error");
  EXPECT_EQ(backlog[0]["data"], (json{{"context", ""}, {"kind", "ui"}, {"message", "boom"}, {"stack", ""}}));

  EXPECT_EQ(call("report_error", {{"token", "nope"}, {"kind", "ui"}, {"message", "x"}}).value,
            "unauthorized");
  // Still one entry: the call with the wrong token was turned away before anything was recorded.
  EXPECT_EQ(debug_recorder()->backlog().size(), 1u);
}

TEST_F(ReportCommands, SendFeedbackReadsStarsAsAnIntegerAndCarriesTheAccountToken) {
  server.answer("POST /v1/feedback", 200, "{}");
  const auto sent = call("send_feedback", with_token({{"stars", 5}, {"message", " lovely "}}));
  ASSERT_TRUE(sent.ok) << sent.value;
  EXPECT_TRUE(sent.value.is_null());
  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer account-session");
  EXPECT_EQ(json::parse(seen[0].body)["message"], "lovely");

  EXPECT_EQ(call("send_feedback", with_token({{"stars", 6}, {"message", "x"}})).value, "Stars are 1 to 5.");
  // A number written as a string is not converted; the error names the argument and the command.
  const auto not_integer = call("send_feedback", with_token({{"stars", "3"}, {"message", "x"}}));
  EXPECT_FALSE(not_integer.ok);
  EXPECT_TRUE(
      not_integer.value.get<std::string>().starts_with("invalid args `stars` for command `send_feedback`"));
  EXPECT_EQ(call("send_feedback", {{"token", "nope"}, {"stars", 3}, {"message", "x"}}).value, "unauthorized");
  // Only the first call reached the server; six stars, the string "3" and the wrong token were all
  // refused before sending.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace doskel::app
