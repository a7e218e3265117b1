/*
 * Turns a script into a presentation by running it in a separate engine process, then saves the
 * result. exec_presentation_tool sends exec_create_presentation to the blocking pool, where it
 * waits for an engine slot and calls run_engine. The script goes out and the answer comes back
 * over one socket pair; the answer's first letter is O for base64 content or E for an error text.
 * The finished deck then passes to exec_vfile_save after the job has returned.
 */
#include "app/agent/tools/exec/presentation.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <semaphore>

#include "app/agent/tools/exec/tool_executor.hpp"
#include "app/agent/tools/exec/vfile_tools.hpp"
#include "base/text/base64.hpp"
#include "base/try.hpp"

extern char** environ;

namespace doskel::app::tools {
namespace {

// Pages start presentations without a card, so the number of engines running
// side by side is held here rather than by the person.
std::counting_semaphore<2>& engine_slots() {
  static std::counting_semaphore<2> slots(2);
  return slots;
}

// Ties the slot to a scope, so each early return, those inside TRY included, gives it back. A copy
// would release the same slot twice, hence the deleted copying.
struct SlotHeld {
  SlotHeld() { engine_slots().acquire(); }
  ~SlotHeld() { engine_slots().release(); }
  SlotHeld(const SlotHeld&) = delete;
  SlotHeld& operator=(const SlotHeld&) = delete;
};

std::filesystem::path engine_beside_program() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return self.parent_path() / kPresentationEngineName;
}

std::string timed_out_text() {
  return "The script took longer than " + std::to_string(kPresentationSeconds) + " seconds.";
}

struct EngineRun {
  std::string output;
  bool timed_out = false;
  int status = 0;
};

// Starts the engine with the script on its standard input and collects its
// standard output until it ends or the deadline passes; then it is killed.
Result<EngineRun> run_engine(const std::filesystem::path& program, const std::string& script,
                             std::chrono::milliseconds deadline) {
  int pair[2];
  // One socket serves both directions. Close-on-exec keeps both ends out of other programs started
  // meanwhile; a stray copy of pair[1] would hold back the end of the output. The dup2 actions
  // below give the engine descriptors 0 and 1 without that flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return fail("The presentation engine could not start: " + os_error_text(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const std::string path = program.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  // The parent's copy of pair[1] is closed by now; while it stayed open, recv could not report the
  // end of the engine's output.
  const int fd = pair[0];
  // posix_spawn returns its error number instead of setting errno.
  if (spawned != 0) {
    ::close(fd);
    return fail("The presentation engine could not start: " + os_error_text(spawned));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);

  // The clock starts after the spawn, so time spent waiting for a slot doesn't count against the
  // script.
  const auto until = std::chrono::steady_clock::now() + deadline;
  EngineRun run;
  std::size_t sent = 0;
  bool sending = true;
  if (script.empty()) {
    ::shutdown(fd, SHUT_WR);
    sending = false;
  }
  char buffer[65536];
  // Sending and receiving share one loop. Sending the whole script first could deadlock, with the
  // engine blocked on writing output while this side is blocked on writing the script.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd watch{fd, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0};
    const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (ready == 0) continue;
    if (sending && (watch.revents & (POLLOUT | POLLERR | POLLHUP))) {
      // MSG_NOSIGNAL turns a closed peer into an error; the SIGPIPE it replaces would end this
      // process by default. A partial send just moves `sent` forward.
      const ssize_t n = ::send(fd, script.data() + sent, script.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<std::size_t>(n);
      // A child that stopped reading has ended; its answer still follows.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || sent == script.size()) {
        ::shutdown(fd, SHUT_WR);
        // Only the writing half is shut down: the engine sees the end of the script while its
        // answer can still arrive.
        sending = false;
      }
    }
    if (watch.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        run.output.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  ::close(fd);
  // Killed before the wait below, which would otherwise block on an engine that is still running.
  // The wait also reaps the child and fills in the status.
  if (run.timed_out) ::kill(child, SIGKILL);
  while (::waitpid(child, &run.status, 0) < 0 && errno == EINTR) {
  }
  return run;
}

}  // namespace

Result<std::string> exec_create_presentation(const std::string& script, const PresentationEngine& engine) {
  if (script.size() > kMaxPresentationScriptBytes) return fail("The script is too large.");
  SlotHeld slot;
  const auto program = engine.program.empty() ? engine_beside_program() : engine.program;
  TRY(run, run_engine(program, script, engine.deadline));
  // Checked before the output, so an answer cut short by the deadline isn't decoded as if it were
  // complete.
  if (run.timed_out) return fail(timed_out_text());
  if (!run.output.empty() && run.output[0] == 'O')
    return decode_base64_content(std::string_view(run.output).substr(1));
  if (!run.output.empty() && run.output[0] == 'E') return fail(run.output.substr(1));
  // Ended without an answer: the engine died, most likely at its memory limit.
  if (WIFSIGNALED(run.status)) return fail("Script error: interrupted or out of memory");
  return fail("The presentation engine failed (exit status " + std::to_string(WEXITSTATUS(run.status)) +
              ").");
}

Result<ojson> exec_presentation_tool(store::Store& store, Runtime* runtime,
                                     const sysop::CreatePresentation& op, const PresentationEngine& engine) {
  // The job's result is JSON while the deck is binary, so it crosses as base64. The job holds its
  // own copies of the script and the engine settings.
  TRY(content, run_blocking_job(runtime, [script = op.script, engine]() -> Result<ojson> {
        TRY(bytes, exec_create_presentation(script, engine));
        return ojson(encode_base64(bytes));
      }));
  VfileSaveArgs args;
  args.name = op.name;
  args.data = SavedContent{content.get<std::string>(), true};
  args.description = op.description.value_or("");
  args.tags = op.tags;
  args.source = std::string(kGeneratedSource);
  TRY(saved, exec_vfile_save(store, args));
  if (saved.is_object()) saved["note"] = std::string(kPresentationNote);
  return saved;
}

}  // namespace doskel::app::tools
