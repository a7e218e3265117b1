/*
 * Runs one shell command in a forked child and returns its exit code and both outputs as JSON.
 * exec_run_command prepares strings and pipes, forks, and learns through a third pipe whether the
 * shell started. It then loops over the stop request, the deadline, the child's exit and pump,
 * which feeds each stream into its Capture. A Capture keeps the beginning and counts the rest, so
 * a noisy command can't fill memory, and its text method turns that into the answer.
 */
#include "app/agent/tools/exec/shell_tool.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "base/env/home_dir.hpp"
#include "base/process/child_environment.hpp"
#include "app/platform/runtime/process_tree.hpp"
#include "base/text/utf8.hpp"
#include "core/text/truncate.hpp"

namespace doskel::app::tools {
namespace {

using Clock = std::chrono::steady_clock;

// One captured stream: its first bytes (plus up to 3 to finish a character)
// and a count of the rest.
struct Capture {
  // Below zero once the stream is closed; pump skips it then.
  int fd = -1;
  std::string kept;
  std::size_t dropped = 0;

  // Once something has been dropped nothing more is kept, so `kept` is an unbroken start of the
  // stream. With limit 10 and 8 bytes kept, 5 more ASCII bytes add 2 and count 3 as dropped. With
  // limit 4, "abc€" is kept whole as 6 bytes, since the last two finish the character.
  void take(std::string_view bytes, std::size_t limit) {
    std::size_t room = 0;
    if (dropped == 0) {
      room = kept.size() < limit ? std::min(limit - kept.size(), bytes.size()) : 0;
      // Finish a character cut at the limit so the kept start decodes whole.
      while (kept.size() + room >= limit && room < bytes.size() && kept.size() + room < limit + 3 &&
             (static_cast<unsigned char>(bytes[room]) & 0xC0) == 0x80)
        ++room;
    }
    kept.append(bytes.substr(0, room));
    dropped += bytes.size() - room;
  }

  std::string text(std::size_t limit) const {
    const std::string decoded = utf8_lossy(kept);
    if (dropped == 0) return core::truncate_with_note(decoded, limit);
    // Steps back to the start of a character and counts what that removes. With limit 4, "abc€"
    // kept and 10 bytes dropped, the cut moves from 4 to 3 and the note says 6 - 3 + 10 = 13
    // bytes.
    std::size_t cut = std::min(limit, decoded.size());
    while (cut > 0 && cut < decoded.size() && (static_cast<unsigned char>(decoded[cut]) & 0xC0) == 0x80)
      --cut;
    return decoded.substr(0, cut) + "\n…[truncated " + std::to_string(decoded.size() - cut + dropped) +
           " bytes]";
  }
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Reads what is ready on the open streams, waiting at most `wait`.
void pump(std::array<Capture, 2>& streams, std::chrono::milliseconds wait, std::size_t limit) {
  // Open streams are packed to the front, so `owners` maps each poll slot back to its stream.
  std::array<pollfd, 2> fds{};
  nfds_t count = 0;
  std::array<Capture*, 2> owners{};
  for (auto& stream : streams) {
    if (stream.fd < 0) continue;
    fds[count] = {stream.fd, POLLIN, 0};
    owners[count++] = &stream;
  }
  if (count == 0) return;
  // A negative timeout would make poll wait without end, so it is raised to 0.
  const int ready = ::poll(fds.data(), count, int(std::max<long long>(0, wait.count())));
  if (ready <= 0) return;
  char buffer[65536];
  for (nfds_t i = 0; i < count; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    // One read per stream and call, so heavy output on one neither starves the other nor keeps the
    // caller from its checks. A hang-up is read too: data may remain, and a result of 0 is what
    // marks the end.
    const ssize_t got = ::read(owners[i]->fd, buffer, sizeof buffer);
    if (got > 0)
      owners[i]->take({buffer, std::size_t(got)}, limit);
    else if (got == 0 || errno != EINTR)
      close_fd(owners[i]->fd);
  }
}

}  // namespace

Result<ojson> exec_run_command(const RunCommandArgs& args, std::stop_token stop,
                               const RunCommandLimits& limits) {
  const std::string cwd = args.cwd ? *args.cwd : home_dir_or_dot().string();

  // Built before the fork, because in a child of a threaded process, allocating memory could block
  // on a lock another thread held. `envp` and `argv` point into these strings, which must stay
  // unchanged until the exec.
  std::vector<std::string> environment = child_environment();
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string sh = "/bin/sh", dash_c = "-c", command = args.command;
  std::array<char*, 4> argv = {sh.data(), dash_c.data(), command.data(), nullptr};

  int out_pipe[2], err_pipe[2], report_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(Error::io(os_error_text(errno)));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    // Saved first, as close may overwrite errno.
    const int saved = errno;
    ::close(out_pipe[0]), ::close(out_pipe[1]);
    return std::unexpected(Error::io(os_error_text(saved)));
  }
  // The child reports a failed chdir or exec through this pipe; it closes
  // unread on a successful exec.
  if (::pipe2(report_pipe, O_CLOEXEC) != 0) {
    const int saved = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) ::close(fd);
    return std::unexpected(Error::io(os_error_text(saved)));
  }

  const pid_t child = ::fork();
  if (child < 0) {
    const int saved = errno;
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], report_pipe[0], report_pipe[1]})
      ::close(fd);
    return std::unexpected(Error::io(os_error_text(saved)));
  }
  if (child == 0) {
    // A session of its own, and the reaper of every orphan below it: what
    // the command starts stays findable until the command has ended.
    ::setsid();
    ::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    // Blocked signals stay blocked across an exec, so the mask is emptied to keep the command from
    // inheriting the calling thread's.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // A command that reads its input gets an end of file at once instead of waiting for someone to
    // type.
    const int null_fd = ::open("/dev/null", O_RDONLY);
    int failure = 0;
    if (null_fd < 0 || ::dup2(null_fd, 0) < 0 || ::dup2(out_pipe[1], 1) < 0 || ::dup2(err_pipe[1], 2) < 0)
      failure = errno;
    if (!failure && ::chdir(cwd.c_str()) != 0) failure = errno;
    if (!failure) {
      ::execve(argv[0], argv.data(), envp.data());
      failure = errno;
    }
    // Reached only on failure, as a successful execve doesn't return. _exit then skips the exit
    // handlers and buffered output copied from the parent.
    [[maybe_unused]] auto ignored = ::write(report_pipe[1], &failure, sizeof failure);
    ::_exit(127);
  }
  ::close(out_pipe[1]), ::close(err_pipe[1]), ::close(report_pipe[1]);

  int failure = 0;
  ssize_t got;
  // Waits until the exec closes the child's end, which gives 0 bytes, or until an error number
  // arrives. The parent's own writing end had to be closed first, or this read would not end.
  do got = ::read(report_pipe[0], &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  ::close(report_pipe[0]);
  // The shell never started, for instance because the folder doesn't exist. The child is reaped
  // and the caller gets the system's text for its error number.
  if (got == ssize_t(sizeof failure)) {
    ::waitpid(child, nullptr, 0);
    ::close(out_pipe[0]), ::close(err_pipe[0]);
    return std::unexpected(Error::io(os_error_text(failure)));
  }

  std::array<Capture, 2> streams;
  streams[0].fd = out_pipe[0];
  streams[1].fd = err_pipe[0];
  auto kill_group = [&] {
    // The shell leads a session of its own and is the reaper of its
    // orphans, so all that the command started is still below it.
    end_process_tree(child);
    for (auto& stream : streams) close_fd(stream.fd);
  };

  const auto deadline = Clock::now() + limits.time_limit;
  // Set once the shell has been reaped; after that waitpid must not be called for it again.
  std::optional<int> status;
  std::optional<Clock::time_point> drain_until;
  constexpr auto kStep = std::chrono::milliseconds(50);
  for (;;) {
    if (stop.stop_requested()) {
      kill_group();
      return std::unexpected(Error::cancelled());
    }
    const auto now = Clock::now();
    if (now >= deadline) {
      kill_group();
      return fail("Command timed out after " + std::to_string(kCommandTimeLimitSeconds) + "s.");
    }
    if (!status) {
      int raw = 0;
      const pid_t done = ::waitpid(child, &raw, WNOHANG);
      if (done == child) {
        status = raw;
        drain_until = Clock::now() + limits.drain_after_exit;
      }
    }
    const bool open = streams[0].fd >= 0 || streams[1].fd >= 0;
    // The shell's exit alone isn't enough, since output may still sit in the pipes. After `sleep
    // 60 &` the pipes stay open, so by default the loop ends about one second after the shell
    // does, and the job isn't ended here.
    if (status && (!open || Clock::now() >= *drain_until)) break;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Capped at 50 ms so the loop soon returns to its checks for a stop request, the deadline and
    // the shell's exit.
    wait = std::min(wait, std::chrono::milliseconds(kStep));
    if (open)
      pump(streams, wait, limits.stream_bytes);
    else
      ::poll(nullptr, 0, int(wait.count()));
  }
  for (auto& stream : streams) close_fd(stream.fd);

  ojson out = ojson::object();
  // A shell ended by a signal has no exit code, so the answer holds null; `exit 3` gives 3.
  out["exit_code"] = WIFEXITED(*status) ? ojson(WEXITSTATUS(*status)) : ojson(nullptr);
  out["stderr"] = streams[1].text(limits.stream_bytes);
  out["stdout"] = streams[0].text(limits.stream_bytes);
  return out;
}

}  // namespace doskel::app::tools
