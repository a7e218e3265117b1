/*
 * Runs exec_sysop and run_blocking_job against services that each test fills in only as far as its
 * operation needs. Real files and a real shell command are used, while the connector call and the
 * clock are local lambdas.
 */
#include "app/tools/exec/tool_executor.hpp"
#include "app/tools/ops/operations.hpp"

#include <gtest/gtest.h>

#include "../support/one_connector_registry.hpp"
#include "app/launch/media_policy.hpp"
#include "app/runtime/runtime.hpp"
#include "temp_dir.hpp"

namespace doskel::app::tools {
namespace {

TEST(ToolExecutor, GrantsAnswerGrantedAndOpenUrlItsAddress) {
  ExecServices services;
  // These operations are answered without reading the services, so nothing is set on them.
  for (const sysop::SysOp& op :
       {sysop::SysOp{sysop::Grant{"web_search", "why"}},
        sysop::SysOp{sysop::SpeechModelDownload{"small", 10}}, sysop::SysOp{sysop::MidiAccess{true}}}) {
    const auto answer = exec_sysop(op, services);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->dump(), R"({"granted":true})");
  }
  const auto url = exec_sysop(sysop::OpenUrl{{"https://example.org/", "https", "example.org"}}, services);
  EXPECT_EQ(url->dump(), R"({"url":"https://example.org/"})");
}

TEST(ToolExecutor, ConnectorRemovedAfterParsingIsUnknown) {
  testing::OneConnectorRegistry registry{"notes", "Notes"};
  ExecServices services;
  services.connectors = &registry;
  std::string called;
  services.call_connector = [&](const core::connectors::Connector& c, const std::string& tool,
                                const nlohmann::json&) {
    called = c.connector_id() + "/" + tool;
    return Result<ojson>(ojson{{"ok", true}});
  };
  sysop::ConnectorCall gone;
  gone.connector = "removed";
  gone.tool = "notes_search";
  // The lookup happens when the call is carried out, so an id the registry does not hold fails
  // before call_connector is reached.
  EXPECT_EQ(exec_sysop(gone, services).error().message, "Unknown connector.");
  sysop::ConnectorCall present = gone;
  present.connector = "notes";
  ASSERT_TRUE(exec_sysop(present, services).has_value());
  EXPECT_EQ(called, "notes/notes_search");
}

TEST(ToolExecutor, FileWorkRunsOnTheBlockingPoolAndADroppedJobIsReported) {
  // The first argument runs the work it is given at once, on the thread that hands it over.
  Runtime runtime([](std::function<void()> work) { work(); }, 1, 1);
  doskel::testing::TempDir dir;
  ExecServices services;
  services.runtime = &runtime;
  ASSERT_TRUE(exec_sysop(sysop::WriteFile{(dir / "a.txt").string(), "hi"}, services).has_value());
  EXPECT_EQ((*exec_sysop(sysop::ReadFile{(dir / "a.txt").string(), false}, services))["content"], "hi");
  // With a runtime set, the exception passes through await_blocking and not through the catch in
  // run_blocking_job, yet the text must be the same.
  EXPECT_EQ(
      run_blocking_job(&runtime, []() -> Result<ojson> { throw std::runtime_error("boom"); }).error().message,
      "background task failed");
  // A command that ends with a non-zero code is still a result, not an error.
  EXPECT_EQ(exec_sysop(sysop::RunCommand{"exit 4", std::nullopt}, services)->at("exit_code"), 4);
}

TEST(ToolExecutor, MediaAccessMarksTheKindsAsked) {
  // The clock stands still, so no time passes between the marking and the two decisions.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  MediaGrantMarks marks{[&] { return now; }};
  ExecServices services;
  services.media_marks = &marks;
  EXPECT_EQ(exec_sysop(sysop::MediaAccess{true, false}, services)->dump(), R"({"granted":true})");
  // Only audio was asked for, so the camera stays denied while the microphone is granted.
  EXPECT_EQ(marks.decide("main", MediaKind::camera), MediaDecision::deny);
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), MediaDecision::grant);
}

}  // namespace
}  // namespace doskel::app::tools
