#include "app/platform/report/fatal_report.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#include <stdexcept>

#include "temp_dir.hpp"

namespace doskel::app {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Nothing escapes a noexcept function: what `crash` throws goes straight
// to std::terminate, past the test framework's own catch.
void run_uncaught(void (*crash)()) noexcept { crash(); }

// Runs `crash` in a child process with the hook installed; answers how the
// child ended.
int crash_child(const std::filesystem::path& data_dir, void (*crash)()) {
  const pid_t child = fork();
  if (child == 0) {
    // The program starts with the default disposition; a handler the test
    // runner installed (a sanitizer's) would report the planned crash itself.
    std::signal(SIGSEGV, SIG_DFL);
    install_fatal_report_hook(data_dir);
    run_uncaught(crash);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

TEST(FatalReport, AnUncaughtExceptionLeavesAPrivateReportFileAndStillEndsTheProcess) {
  doskel::testing::TempDir home;
  const int status = crash_child(home.path(), [] { throw std::runtime_error("disk on fire"); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGABRT);  // the handler it replaced still ends the process

  const auto path = pending_fatal_report_path(home.path());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = read_file(path);
  EXPECT_TRUE(text.starts_with("disk on fire ()\n--- stack ---\n")) << text;
  EXPECT_GT(text.size(), std::string("disk on fire ()\n--- stack ---\n").size());  // frames follow
}

TEST(FatalReport, AFatalSignalIsWrittenFromTheHandlerAndPassedOn) {
  doskel::testing::TempDir home;
  const int status = crash_child(home.path(), [] { std::raise(SIGSEGV); });
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_TRUE(
      read_file(pending_fatal_report_path(home.path())).starts_with("fatal signal 11 (SIGSEGV) ()\n"));

  // A thrown value that is no exception object counts as "panic".
  doskel::testing::TempDir other;
  crash_child(other.path(), [] { throw 42; });
  EXPECT_TRUE(read_file(pending_fatal_report_path(other.path())).starts_with("panic ()\n"));
}

}  // namespace
}  // namespace doskel::app
