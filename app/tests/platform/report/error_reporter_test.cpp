#include "app/platform/report/error_reporter.hpp"
#include "app/platform/settings/build_settings.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <stdexcept>

#include "app/tests/support/app_debug_recorder.hpp"
#include "app/tests/support/http_double.hpp"
#include "app/platform/debug/debug_recorder.hpp"
#include "app/platform/report/fatal_report.hpp"
#include "temp_dir.hpp"

namespace doskel::app {
namespace {

using nlohmann::json;
using testing::HttpDouble;

// Leaves the process-wide switch on, as a fresh process has it.
struct ReportsSwitch {
  ~ReportsSwitch() { set_error_reports_enabled(true); }
};

TEST(ErrorReporter, TakesEachKindAndMessageOnceAtMost20PerRunAndNothingWhileOff) {
  ReportsSwitch restore;
  ErrorReporter reporter("http://127.0.0.1:9/", {});
  EXPECT_EQ(reporter.errors_address(), "http://127.0.0.1:9/v1/errors");

  auto upload = reporter.build("ui", "boom", "stack one", "main.js:1:2");
  ASSERT_TRUE(upload);
  EXPECT_EQ(
      upload->report.dump(),
      R"({"app_version":")" + std::string(kVersion) +
          R"(","context":"main.js:1:2","kind":"ui","message":"boom","os":"linux x86_64","stack":"stack one"})");
  EXPECT_EQ(upload->token, "");
  // Same kind and message, another stack and context: taken already.
  EXPECT_FALSE(reporter.build("ui", "boom", "stack two", "other"));
  // The same message under another kind is another report.
  EXPECT_TRUE(reporter.build("widget", "boom", "", ""));

  // Switched off: nothing, and no key is used up.
  set_error_reports_enabled(false);
  EXPECT_FALSE(reporter.build("ui", "later", "", ""));
  set_error_reports_enabled(true);
  EXPECT_TRUE(reporter.build("ui", "later", "", ""));

  for (int i = 3; i < 20; ++i) EXPECT_TRUE(reporter.build("ui", "error " + std::to_string(i), "", "")) << i;
  EXPECT_FALSE(reporter.build("ui", "the 21st", "", ""));

  ErrorReporter with_account("https://accounts.example", {});
  with_account.set_account_token_source([] { return std::string("session-1"); });
  EXPECT_EQ(with_account.build("ui", "x", "", "")->token, "session-1");
}

TEST(ErrorReporter, UploadRetriesOnceWithoutTheTokenWhenItIsRefused) {
  HttpDouble server;
  server.on("POST /v1/errors", [](const httplib::Request& req, httplib::Response& res) {
    res.status = req.has_header("Authorization") ? 401 : 204;
  });
  const json report = {{"kind", "ui"}, {"message", "m"}};
  upload_error_report({server.url() + "/v1/errors", report, "tok"});
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].headers["authorization"], "Bearer tok");
  EXPECT_EQ(seen[0].headers["content-type"], "application/json");
  EXPECT_EQ(seen[0].body, report.dump());
  EXPECT_FALSE(seen[1].headers.contains("authorization"));
  EXPECT_EQ(seen[1].body, report.dump());

  // No token: no header and no second try.
  server.answer("POST /v1/errors", 401, "");
  upload_error_report({server.url() + "/v1/errors", report, ""});
  seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[2].headers.contains("authorization"));

  // A server that is gone costs the caller nothing.
  upload_error_report({"http://127.0.0.1:9/v1/errors", report, "tok"});
}

void throw_fire() { throw std::runtime_error("disk on fire"); }
// Nothing escapes a noexcept function: straight to std::terminate.
void crash_uncaught() noexcept { throw_fire(); }

// The one test that installs the process-wide reporter; the recorder is the
// one every test attaches, routing failures as the app does.
TEST(ReportFailure, RecordsEveryReportLocallyAndSendsEachKindAndMessageOnce) {
  // A crash of an earlier run left its report behind.
  doskel::testing::TempDir home;
  if (const pid_t child = fork(); child == 0) {
    install_fatal_report_hook(home.path());
    crash_uncaught();
  } else {
    waitpid(child, nullptr, 0);
  }
  ASSERT_TRUE(std::filesystem::exists(pending_fatal_report_path(home.path())));

  HttpDouble server;
  server.answer("POST /v1/errors", 200, "{}");
  testing::app_debug_recorder().clear();
  auto reporter = std::make_shared<ErrorReporter>(
      server.url() + "/", [](std::function<void()> task) { std::thread(std::move(task)).detach(); });
  reporter->set_account_token_source([] { return std::string("session-token"); });
  ASSERT_TRUE(install_error_reporter(reporter));
  EXPECT_FALSE(install_error_reporter(std::make_shared<ErrorReporter>("http://127.0.0.1:9", nullptr)));

  report_failure("ui", "it broke", "at a", "page.js:1:1");
  report_failure("ui", "it broke", "at b", "page.js:9:9");
  // The debug recorder's error entry reports through the same path.
  core::debug_failure("llm", "model call failed", "anthropic");

  // The next start sends it.
  EXPECT_TRUE(deliver_pending_fatal_report(home.path()));
  EXPECT_FALSE(std::filesystem::exists(pending_fatal_report_path(home.path())));
  EXPECT_FALSE(deliver_pending_fatal_report(home.path()));

  auto seen = server.wait_for(3);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(server.requests().size(), 3u);
  std::vector<json> bodies;
  for (const auto& r : seen) {
    EXPECT_EQ(r.headers.at("authorization"), "Bearer session-token");
    bodies.push_back(json::parse(r.body));
  }
  std::sort(bodies.begin(), bodies.end(), [](const json& a, const json& b) { return a["kind"] < b["kind"]; });
  EXPECT_EQ(bodies[0]["kind"], "llm");
  EXPECT_EQ(bodies[0]["stack"], "");
  EXPECT_EQ(bodies[0]["context"], "anthropic");
  EXPECT_EQ(bodies[1]["kind"], "panic");
  EXPECT_EQ(bodies[1]["message"], "disk on fire ()");
  EXPECT_EQ(bodies[1]["context"], "");
  EXPECT_NE(bodies[1]["stack"], "");
  EXPECT_EQ(bodies[2]["stack"], "at a");

  const json events = debug_recorder()->backlog();
  std::vector<json> local;
  for (const auto& e : events)
    if (e["kind"] == "local_error") local.push_back(e["data"]);
  ASSERT_EQ(local.size(), 4u);
  EXPECT_EQ(local[1].dump(), R"({"context":"page.js:9:9","kind":"ui","message":"it broke","stack":"at b"})");
}

}  // namespace
}  // namespace doskel::app
