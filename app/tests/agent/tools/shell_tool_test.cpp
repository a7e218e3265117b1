#include "app/agent/tools/exec/shell_tool.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "app/tests/support/scoped_env.hpp"
#include "base/process/secret_environment.hpp"
#include "temp_dir.hpp"

namespace doskel::app::tools {
namespace {

using namespace std::chrono_literals;

ojson run(const std::string& command, std::optional<std::string> cwd = std::nullopt,
          RunCommandLimits limits = {}) {
  const auto answer = exec_run_command({command, std::move(cwd)}, {}, limits);
  EXPECT_TRUE(answer.has_value()) << answer.error().message;
  return answer.value_or(ojson());
}

TEST(ShellTool, AnswersStatusAndStreams) {
  struct Case {
    std::string command;
    ojson exit_code;
    std::string out, err;
  };
  const std::vector<Case> cases = {
      {"exit 3", 3, "", ""},
      {"kill -9 $$", nullptr, "", ""},
      {"printf out; printf err >&2", 0, "out", "err"},
      {"printf '\\303\\050'", 0, "\uFFFD(", ""},
  };
  for (const auto& c : cases) {
    const ojson answer = run(c.command);
    EXPECT_EQ(answer["exit_code"], c.exit_code) << c.command;
    EXPECT_EQ(answer["stdout"], c.out) << c.command;
    EXPECT_EQ(answer["stderr"], c.err) << c.command;
  }
}

TEST(ShellTool, RunsInHomeOrCwdAndFailsBeforeRunningInAMissingFolder) {
  doskel::testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("HOME", dir.path().string());
  EXPECT_EQ(run("pwd")["stdout"], dir.path().string() + "\n");
  std::filesystem::create_directory(dir / "sub");
  EXPECT_EQ(run("pwd", (dir / "sub").string())["stdout"], (dir / "sub").string() + "\n");

  const auto missing = exec_run_command({"touch ran", (dir / "nope").string()});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
}

TEST(ShellTool, KeepsTheStartOfLongOutputOnBothStreamsAndCountsTheRest) {
  // Both streams are filled far past a pipe's buffer at once.
  const ojson answer =
      run("head -c 600000 /dev/zero | tr '\\0' a; head -c 700000 /dev/zero | tr '\\0' b >&2");
  const std::string out = answer["stdout"];
  EXPECT_EQ(out, std::string(524'288, 'a') + "\n…[truncated 75712 bytes]");
  EXPECT_EQ(answer["stderr"], std::string(524'288, 'b') + "\n…[truncated 175712 bytes]");

  // A character across the limit is dropped whole, counted with the rest.
  RunCommandLimits small;
  small.stream_bytes = 4;
  EXPECT_EQ(run("printf 'abcé'; printf 'xyz'", std::nullopt, small)["stdout"], "abc\n…[truncated 5 bytes]");
}

TEST(ShellTool, HidesSecretsFromTheEnvironment) {
  testing::ScopedEnv env;
  env.set("BRISEL_SECRET_TEST", "hidden-brisel-value");
  env.set("OPENAI_API_KEY", "s2");
  env.set("OPENROUTER_API_KEY", "s3");
  env.set("DOSKEL_SHELL_VISIBLE", "seen");
  const std::string listed = run("env")["stdout"];
  EXPECT_EQ(listed.find("hidden-brisel-value"), std::string::npos);
  EXPECT_EQ(listed.find("OPENAI_API_KEY"), std::string::npos);
  EXPECT_EQ(listed.find("OPENROUTER_API_KEY"), std::string::npos);
  EXPECT_NE(listed.find("DOSKEL_SHELL_VISIBLE=seen"), std::string::npos);
}

// A killed process another parent has not reaped yet still answers kill(0):
// only its state in /proc tells it is dead.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto state = line.find(") ");
  return state != std::string::npos && line[state + 2] != 'Z' && line[state + 2] != 'X';
}

pid_t read_pid(const std::filesystem::path& file) {
  for (int i = 0; i < 500; ++i) {
    std::ifstream in(file);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

TEST(ShellTool, TimeOutKillsTheWholeGroup) {
  doskel::testing::TempDir dir;
  RunCommandLimits limits;
  limits.time_limit = 1500ms;
  const auto pid_file = dir / "pid";
  const auto answer = exec_run_command({"sleep 400 & echo $! > " + pid_file.string() + "; wait"}, {}, limits);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().message, "Command timed out after 300s.");
  const pid_t sleeper = read_pid(pid_file);
  ASSERT_GT(sleeper, 0);
  // The killed child is reaped by init; wait until it is gone, bounded by the test's own time.
  for (int i = 0; i < 500 && alive(sleeper); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(sleeper));
}

TEST(ShellTool, BackgroundJobHoldingOutputOpenDoesNotHoldTheAnswer) {
  doskel::testing::TempDir dir;
  RunCommandLimits limits;
  limits.drain_after_exit = 200ms;
  const auto pid_file = dir / "pid";
  const ojson answer =
      run("echo first; (sleep 30; echo late) & echo $! > " + pid_file.string(), std::nullopt, limits);
  EXPECT_EQ(answer["exit_code"], 0);
  EXPECT_EQ(answer["stdout"], "first\n");
  const pid_t job = read_pid(pid_file);
  if (job > 0) ::kill(-::getpgid(job), SIGKILL);
}

TEST(ShellTool, CancelKillsTheCommand) {
  doskel::testing::TempDir dir;
  std::stop_source stop;
  const auto pid_file = dir / "pid";
  std::thread canceller([&] {
    read_pid(pid_file);
    stop.request_stop();
  });
  const auto answer = exec_run_command({"echo $$ > " + pid_file.string() + "; sleep 400"}, stop.get_token());
  canceller.join();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, ErrorKind::Cancelled);
  EXPECT_FALSE(alive(read_pid(pid_file)));
}

// A command that left the shell's session and lost its parent is ended with
// the rest, on a time-out as on a cancel.
TEST(ShellTool, TimeOutAndCancelEndWhatLeftTheSession) {
  for (const bool cancel : {false, true}) {
    doskel::testing::TempDir dir;
    const auto pid_file = dir / "pid";
    // The subshell starts a new session and exits at once: the sleeper is
    // an orphan outside the command's session and process group.
    const std::string command =
        "(setsid sh -c 'echo $$ > " + pid_file.string() + "; exec sleep 400' &); sleep 400";
    RunCommandLimits limits;
    limits.time_limit = cancel ? std::chrono::milliseconds(60'000) : 1500ms;
    std::stop_source stop;
    std::thread canceller([&] {
      read_pid(pid_file);
      if (cancel) stop.request_stop();
    });
    const auto answer = exec_run_command({command}, stop.get_token(), limits);
    canceller.join();
    ASSERT_FALSE(answer.has_value());
    if (cancel)
      EXPECT_EQ(answer.error().kind, ErrorKind::Cancelled);
    else
      EXPECT_EQ(answer.error().message, "Command timed out after 300s.");
    const pid_t sleeper = read_pid(pid_file);
    ASSERT_GT(sleeper, 0);
    for (int i = 0; i < 500 && alive(sleeper); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(alive(sleeper)) << (cancel ? "cancel" : "time-out");
    if (alive(sleeper)) ::kill(sleeper, SIGKILL);
  }
}

// The program started with a provider's key in its environment: once it has
// taken its secrets, a command reads the key neither from its own
// environment nor from its parent's. The test starts itself again with the
// key in the environment it starts with, and runs the second half there.
TEST(ShellTool, ACommandCannotReadTheKeyThisProcessStartedWith) {
  constexpr std::string_view kKey = "sk-ant-key-given-at-start";
  if (std::getenv("DOSKEL_TEST_STARTED_WITH_KEY")) {
    take_secret_environment();
    EXPECT_EQ(secret_variable("ANTHROPIC_API_KEY"), std::string(kKey));
    EXPECT_EQ(std::getenv("ANTHROPIC_API_KEY"), nullptr);
    const ojson seen = run("tr '\\0' '\\n' < /proc/$PPID/environ; env");
    const std::string out = seen["stdout"];
    EXPECT_NE(out.find("DOSKEL_TEST_STARTED_WITH_KEY=1"), std::string::npos) << out;
    EXPECT_EQ(out.find(kKey), std::string::npos) << out;
    return;
  }
  char self[4096] = {};
  ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
  const ojson child = run("env DOSKEL_TEST_STARTED_WITH_KEY=1 ANTHROPIC_API_KEY=" + std::string(kKey) + " '" +
                          self + "' --gtest_filter=ShellTool.ACommandCannotReadTheKeyThisProcessStartedWith");
  EXPECT_EQ(child["exit_code"], 0) << child["stdout"].get<std::string>();
  EXPECT_NE(child["stdout"].get<std::string>().find("[  PASSED  ] 1 test"), std::string::npos)
      << child["stdout"].get<std::string>();
}

}  // namespace
}  // namespace doskel::app::tools
