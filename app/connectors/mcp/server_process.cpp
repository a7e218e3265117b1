#include "app/connectors/mcp/server_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/close_range.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "app/platform/runtime/os_error.hpp"
#include "base/process/child_environment.hpp"
#include "app/platform/runtime/process_tree.hpp"
#include "base/try.hpp"

namespace doskel::app::mcp {
namespace {

// The parent-death signal is sent when the thread that forked the child
// ends, not when the process does. Every server is forked from this one
// thread, which lives as long as the process, so the signal means that the
// app is gone and never that some pool thread was retired.
class SpawnerThread {
 public:
  static SpawnerThread& get() {
    // Never destroyed: the thread may still wait on it while the process exits.
    static auto* spawner = new SpawnerThread();
    return *spawner;
  }

  template <typename T>
  T run(std::function<T()> job) {
    std::promise<T> done;
    auto answer = done.get_future();
    {
      std::lock_guard hold(lock_);
      jobs_.push_back([&] { done.set_value(job()); });
    }
    wake_.notify_one();
    return answer.get();
  }

 private:
  SpawnerThread() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock hold(lock_);
        wake_.wait(hold, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
  }

  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

void close_quietly(int fd) {
  if (fd >= 0) ::close(fd);
}

// Pipe ends numbered above the standard three, so that placing the child's
// ends at 0, 1 and 2 can never overwrite another of them.
bool move_above_standard(int& fd) {
  if (fd > 2) return true;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  fd = moved;
  return moved >= 0;
}

Result<std::pair<int, int>> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(Error::io(os_error_text(errno)));
  if (!move_above_standard(ends[0]) || !move_above_standard(ends[1])) {
    const int saved = errno;
    close_quietly(ends[0]), close_quietly(ends[1]);
    return std::unexpected(Error::io(os_error_text(saved)));
  }
  return std::pair{ends[0], ends[1]};
}

// Everything the child needs, made before the fork: after it only
// async-signal-safe calls may run.
struct ExecPlan {
  std::string path;
  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::string working_folder;
  std::vector<char*> argv;
  std::vector<char*> envp;
  pid_t parent = 0;
};

[[noreturn]] void exec_child(ExecPlan& plan, int input, int output, int error, int report) {
  int failure = 0;
  ::setpgid(0, 0);
  // As the reaper of its orphans (kept across the exec), the server keeps
  // below it what its children start and leave, so ending it finds them.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
      ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
    failure = errno;
  // The app may have ended between the fork and the line above.
  if (!failure && ::getppid() != plan.parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (!failure && (::dup2(input, 0) < 0 || ::dup2(output, 1) < 0 || ::dup2(error, 2) < 0)) failure = errno;
  // Every other descriptor, whoever opened it and however, closes at the
  // exec; the report pipe stays open until then.
  if (!failure && ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    rlimit limit{};
    const rlim_t top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                           ? std::min<rlim_t>(limit.rlim_cur, 1 << 20)
                           : 65536;
    for (int fd = 3; rlim_t(fd) < top; ++fd)
      if (fd != report) ::close(fd);
  }
  if (!failure && ::chdir(plan.working_folder.c_str()) != 0) failure = errno;
  if (!failure) {
    ::execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    failure = errno;
  }
  [[maybe_unused]] auto ignored = ::write(report, &failure, sizeof failure);
  ::_exit(127);
}

std::string variable_name(std::string_view entry) { return std::string(entry.substr(0, entry.find('='))); }

// The servers not yet ended. The parent-death signal reaches a server
// only, so when the app exits with a server still held (a call in
// progress, a holder never let go) the exit ends each tree here.
struct LiveServers {
  std::mutex lock;
  std::set<pid_t> pids;
};

LiveServers& live_servers() {
  // Never destroyed: exit handlers and late destructors still use it.
  static auto* live = new LiveServers();
  return *live;
}

void end_live_servers_at_exit() {
  LiveServers& live = live_servers();
  std::lock_guard hold(live.lock);
  for (pid_t pid : live.pids) end_process_tree(pid);
  live.pids.clear();
}

void note_live_server(pid_t pid) {
  static std::once_flag registered;
  // The forced end of a quit that did not finish in time is a quick exit:
  // the servers end there too.
  std::call_once(registered, [] {
    std::atexit(end_live_servers_at_exit);
    std::at_quick_exit(end_live_servers_at_exit);
  });
  LiveServers& live = live_servers();
  std::lock_guard hold(live.lock);
  live.pids.insert(pid);
}

}  // namespace

Result<std::string> find_program(const std::string& program, const std::string& path_list,
                                 const std::filesystem::path& working_folder) {
  if (program.empty()) return std::unexpected(Error::io(os_error_text(ENOENT)));
  if (program.find('/') != std::string::npos) return program;
  int reason = ENOENT;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path_list.find(':', start);
    std::filesystem::path folder(path_list.substr(start, end == std::string::npos ? end : end - start));
    if (folder.empty()) folder = ".";
    if (folder.is_relative()) folder = working_folder / folder;
    const std::string candidate = (folder / program).string();
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      reason = EACCES;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::unexpected(Error::io(os_error_text(reason)));
}

Result<std::pair<std::unique_ptr<ServerProcess>, ServerProcess::Pipes>> ServerProcess::start(
    const ServerCommand& command) {
  ExecPlan plan;
  plan.env_text = child_environment();
  for (const auto& variable : command.env) {
    const std::string& name = variable.first;
    std::erase_if(plan.env_text, [&](const std::string& entry) { return variable_name(entry) == name; });
    plan.env_text.push_back(name + "=" + variable.second);
  }
  // The program is looked up on the PATH the server itself will have.
  std::string path_list = "/bin:/usr/bin";
  for (const auto& entry : plan.env_text)
    if (variable_name(entry) == "PATH") path_list = entry.substr(5);
  TRY(path, find_program(command.program, path_list, command.working_folder));
  plan.path = std::move(path);
  plan.working_folder = command.working_folder.string();
  plan.argv_text.push_back(command.program);
  plan.argv_text.insert(plan.argv_text.end(), command.args.begin(), command.args.end());
  for (auto& text : plan.argv_text) plan.argv.push_back(text.data());
  plan.argv.push_back(nullptr);
  for (auto& text : plan.env_text) plan.envp.push_back(text.data());
  plan.envp.push_back(nullptr);
  plan.parent = ::getpid();

  using Started = Result<std::pair<std::unique_ptr<ServerProcess>, Pipes>>;
  return SpawnerThread::get().run<Started>([&]() -> Started {
    TRY(input, make_pipe());
    auto output = make_pipe();
    auto error = output ? make_pipe() : std::unexpected(output.error());
    auto report = error ? make_pipe() : std::unexpected(error.error());
    auto close_all = [&] {
      for (int fd : {input.first, input.second}) close_quietly(fd);
      if (output) close_quietly(output->first), close_quietly(output->second);
      if (error) close_quietly(error->first), close_quietly(error->second);
      if (report) close_quietly(report->first), close_quietly(report->second);
    };
    if (!report) {
      close_all();
      return std::unexpected(report.error());
    }
    const pid_t child = ::fork();
    if (child < 0) {
      const int saved = errno;
      close_all();
      return std::unexpected(Error::io(os_error_text(saved)));
    }
    if (child == 0) exec_child(plan, input.first, output->second, error->second, report->second);

    for (int fd : {input.first, output->second, error->second, report->second}) ::close(fd);
    int failure = 0;
    ssize_t got;
    do got = ::read(report->first, &failure, sizeof failure);
    while (got < 0 && errno == EINTR);
    ::close(report->first);
    note_live_server(child);
    auto process = std::unique_ptr<ServerProcess>(new ServerProcess(child));
    if (got == ssize_t(sizeof failure)) {
      for (int fd : {input.second, output->first, error->first}) ::close(fd);
      return std::unexpected(Error::io(os_error_text(failure)));
    }
    return std::pair{std::move(process), Pipes{input.second, output->first, error->first}};
  });
}

ServerProcess::~ServerProcess() {
  // Under the lock, so that the exit and this never both end it: once it
  // is reaped its id may belong to a stranger.
  LiveServers& live = live_servers();
  std::lock_guard hold(live.lock);
  if (live.pids.erase(pid_) == 1) end_process_tree(pid_);
}

}  // namespace doskel::app::mcp
