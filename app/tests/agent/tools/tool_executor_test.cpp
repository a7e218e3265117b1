#include "app/agent/tools/exec/tool_executor.hpp"
#include "app/agent/tools/ops/operations.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/tests/support/one_connector_registry.hpp"
#include "app/platform/launch/media_policy.hpp"
#include "app/platform/runtime/runtime.hpp"
#include "temp_dir.hpp"

namespace doskel::app::tools {
namespace {

TEST(ToolExecutor, GrantsAnswerGrantedAndOpenUrlItsAddress) {
  ExecServices services;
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
  EXPECT_EQ(exec_sysop(gone, services).error().message, "Unknown connector.");
  sysop::ConnectorCall present = gone;
  present.connector = "notes";
  ASSERT_TRUE(exec_sysop(present, services).has_value());
  EXPECT_EQ(called, "notes/notes_search");
}

TEST(ToolExecutor, FileWorkRunsOnTheBlockingPoolAndADroppedJobIsReported) {
  Runtime runtime([](std::function<void()> work) { work(); }, 1, 1);
  doskel::testing::TempDir dir;
  ExecServices services;
  services.runtime = &runtime;
  ASSERT_TRUE(exec_sysop(sysop::WriteFile{(dir / "a.txt").string(), "hi"}, services).has_value());
  EXPECT_EQ((*exec_sysop(sysop::ReadFile{(dir / "a.txt").string(), false}, services))["content"], "hi");
  EXPECT_EQ(
      run_blocking_job(&runtime, []() -> Result<ojson> { throw std::runtime_error("boom"); }).error().message,
      "background task failed");
  EXPECT_EQ(exec_sysop(sysop::RunCommand{"exit 4", std::nullopt}, services)->at("exit_code"), 4);
}

TEST(ToolExecutor, MediaAccessMarksTheKindsAsked) {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  MediaGrantMarks marks{[&] { return now; }};
  ExecServices services;
  services.media_marks = &marks;
  EXPECT_EQ(exec_sysop(sysop::MediaAccess{true, false}, services)->dump(), R"({"granted":true})");
  EXPECT_EQ(marks.decide("main", MediaKind::camera), MediaDecision::deny);
  EXPECT_EQ(marks.decide("main", MediaKind::microphone), MediaDecision::grant);
}

// A folder call is checked when it is made, and the person's card may wait
// for minutes: meanwhile the shared folder, or a folder above it, can be
// swapped for a link to a look-alike elsewhere. Neither the write nor the
// delete the card allowed may then reach that other place.
TEST(ToolExecutor, ASharedFolderSwappedForALinkWhileItsCardWaitsIsNotWrittenThrough) {
  namespace fs = std::filesystem;
  testing::OneConnectorRegistry registry{"notes", "Notes"};
  for (const std::string swapped : {"above/shared", "above"}) {
    doskel::testing::TempDir dir;
    fs::create_directories(dir / "above" / "shared" / "sub");
    fs::create_directories(dir / "elsewhere" / "shared" / "sub");
    std::ofstream(dir / "elsewhere" / "shared" / "sub" / "old.txt") << "keep";
    const std::vector<store::Folder> folders{{"Work", (dir / "above" / "shared").string()}};
    const auto write = sysop::parse_sysop(
        "folder_write", {{"folder", "Work"}, {"path", "sub/new.txt"}, {"content", "x"}}, folders, registry);
    const auto remove =
        sysop::parse_sysop("folder_delete", {{"folder", "Work"}, {"path", "sub/old.txt"}}, folders, registry);
    ASSERT_TRUE(write.has_value() && remove.has_value()) << swapped;

    fs::rename(dir / swapped, dir / (swapped + "-moved"));
    fs::create_directory_symlink(dir / "elsewhere" / fs::path(swapped).lexically_relative("above"),
                                 dir / swapped);

    ExecServices services;
    const auto written = exec_sysop(*write, services);
    ASSERT_FALSE(written.has_value()) << swapped;
    EXPECT_EQ(
        written.error().message,
        "The shared folder Work was moved or replaced since the call was checked: nothing was changed.");
    EXPECT_FALSE(exec_sysop(*remove, services).has_value()) << swapped;
    EXPECT_FALSE(fs::exists(dir / "elsewhere" / "shared" / "sub" / "new.txt")) << swapped;
    EXPECT_TRUE(fs::exists(dir / "elsewhere" / "shared" / "sub" / "old.txt")) << swapped;
  }
}

// A folder that was a link when the person shared it is used where it led.
TEST(ToolExecutor, ASharedFolderThatIsALinkTakesWritesWhereItLeads) {
  namespace fs = std::filesystem;
  testing::OneConnectorRegistry registry{"notes", "Notes"};
  doskel::testing::TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  const std::vector<store::Folder> folders{{"Work", (dir / "link").string()}};
  ExecServices services;
  const auto write = sysop::parse_sysop(
      "folder_write", {{"folder", "Work"}, {"path", "a/new.txt"}, {"content", "x"}}, folders, registry);
  ASSERT_TRUE(write.has_value());
  const auto written = exec_sysop(*write, services);
  ASSERT_TRUE(written.has_value()) << written.error().message;
  EXPECT_EQ(written->at("path"), "Work/a/new.txt");
  EXPECT_TRUE(fs::exists(dir / "real" / "a" / "new.txt"));
  const auto remove =
      sysop::parse_sysop("folder_delete", {{"folder", "Work"}, {"path", "a/new.txt"}}, folders, registry);
  ASSERT_TRUE(exec_sysop(*remove, services).has_value());
  EXPECT_FALSE(fs::exists(dir / "real" / "a" / "new.txt"));
}

}  // namespace
}  // namespace doskel::app::tools
