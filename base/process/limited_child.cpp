#include "base/process/limited_child.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace doskel {
namespace {

using Clock = std::chrono::steady_clock;

int poll_wait_ms(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1000));
}

bool limit_child(pid_t child, int resource, std::uint64_t value) {
  const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  return ::prlimit(child, static_cast<__rlimit_resource>(resource), &limit, nullptr) == 0;
}

// Waits for a child that closed its output to end, and kills it when it
// has not by `until` (then `late` is set).
int reap_child(pid_t child, Clock::time_point until, bool kill_now, bool& late) {
  int status = 0;
  if (!kill_now) {
    // glibc 2.36's header declares pidfd_open without C linkage.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
    for (;;) {
      const pid_t done = ::waitpid(child, &status, WNOHANG);
      if (done < 0 && errno == EINTR) continue;
      if (done != 0) {
        if (pidfd >= 0) ::close(pidfd);
        return status;
      }
      const int wait_ms = poll_wait_ms(until);
      if (wait_ms == 0) break;
      pollfd watch{pidfd, POLLIN, 0};
      if (pidfd >= 0)
        ::poll(&watch, 1, wait_ms);
      else
        ::usleep(static_cast<useconds_t>(std::min(wait_ms, 10)) * 1000);
    }
    if (pidfd >= 0) ::close(pidfd);
    late = true;
  }
  ::kill(child, SIGKILL);
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

Result<ChildRun> run_limited_child(const std::filesystem::path& program, std::string_view input,
                                   const ChildLimits& limits, const std::vector<std::string>& environment) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return errno_fail(errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Files this process opened without close-on-exec stay out of its reach.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The calling thread may block signals or the program ignore SIGPIPE; the
  // child starts with neither, so its limits end it as the kernel means.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal_number : {SIGPIPE, SIGXCPU, SIGXFSZ, SIGABRT, SIGSEGV, SIGBUS})
    sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pair[1]);
  const int fd = pair[0];
  if (spawned != 0) {
    ::close(fd);
    return errno_fail(spawned);
  }
  const auto until = Clock::now() + limits.deadline;
  // The child reads all its input before it acts on it, so limits set now
  // hold for everything the input makes it do. No core file: it would hold
  // the input.
  if (!limit_child(child, RLIMIT_CORE, 0) ||
      (limits.address_space_bytes && !limit_child(child, RLIMIT_AS, limits.address_space_bytes)) ||
      (limits.cpu_seconds && !limit_child(child, RLIMIT_CPU, limits.cpu_seconds))) {
    const int error = errno;
    ::close(fd);
    bool late = false;
    reap_child(child, until, true, late);
    return errno_fail(error);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  ChildRun run;
  std::size_t sent = 0;
  bool sending = true;
  if (input.empty()) {
    ::shutdown(fd, SHUT_WR);
    sending = false;
  }
  char buffer[65536];
  for (;;) {
    const int wait_ms = poll_wait_ms(until);
    if (wait_ms == 0) {
      run.timed_out = true;
      break;
    }
    pollfd watch{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int ready = ::poll(&watch, 1, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    if (sending && (watch.revents & (POLLOUT | POLLERR | POLLHUP))) {
      const ssize_t n = ::send(fd, input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // A child that stopped reading has ended or will; what it wrote
      // still follows.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == input.size()) {
        ::shutdown(fd, SHUT_WR);
        sending = false;
      }
    }
    if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        if (run.output.size() + static_cast<std::size_t>(n) > limits.max_output_bytes) {
          run.output_too_long = true;
          break;
        }
        run.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  ::close(fd);
  run.status = reap_child(child, until, run.timed_out || run.output_too_long, run.timed_out);
  return run;
}

}  // namespace doskel
