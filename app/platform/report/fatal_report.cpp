#include "app/platform/report/fatal_report.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <sstream>

#include "app/platform/report/error_reporter.hpp"

namespace doskel::app {
namespace {

// The file holds the message, this separator line and the stack.
constexpr char stack_separator[] = "\n--- stack ---\n";

// Fixed before any crash, so the handlers need no allocation to find it.
char report_path[4096];
std::terminate_handler previous_terminate = nullptr;
constexpr std::array<int, 6> fatal_signals = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP};
struct sigaction previous_actions[std::size(fatal_signals)];
volatile std::sig_atomic_t report_written = 0;
std::atomic<bool> hook_installed{false};

void write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "SIGSEGV";
    case SIGBUS:
      return "SIGBUS";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    case SIGABRT:
      return "SIGABRT";
    case SIGTRAP:
      return "SIGTRAP";
    default:
      return "signal";
  }
}

// Opens the report file for a fresh report, readable by the person only.
int open_report() { return ::open(report_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); }

void write_stack(int fd) {
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, fd);
}

// Only async-signal-safe calls from here on.
void on_fatal_signal(int sig) {
  if (!report_written) {
    report_written = 1;
    const int fd = open_report();
    if (fd >= 0) {
      // "<text> (<location>)"; a signal carries no source location.
      write_text(fd, "fatal signal ");
      char digits[12];
      int n = 0;
      for (int v = sig; v > 0 && n < 11; v /= 10) digits[n++] = static_cast<char>('0' + v % 10);
      while (n > 0) write_all(fd, &digits[--n], 1);
      write_text(fd, " (");
      write_text(fd, signal_name(sig));
      write_text(fd, ") ()");
      write_text(fd, stack_separator);
      write_stack(fd);
      ::close(fd);
    }
  }
  // Hand the signal to whoever had it before; it is blocked while this
  // handler runs and arrives again as soon as the handler returns.
  for (std::size_t i = 0; i < fatal_signals.size(); ++i)
    if (fatal_signals[i] == sig) ::sigaction(sig, &previous_actions[i], nullptr);
  ::raise(sig);
}

void on_terminate() {
  if (!report_written) {
    report_written = 1;
    std::string text = "panic";
    if (auto current = std::current_exception()) {
      try {
        std::rethrow_exception(current);
      } catch (const std::exception& e) {
        text = e.what();
      } catch (...) {
      }
    }
    const int fd = open_report();
    if (fd >= 0) {
      const std::string message = text + " ()";
      write_all(fd, message.data(), message.size());
      write_text(fd, stack_separator);
      write_stack(fd);
      ::close(fd);
    }
  }
  // The handler it replaced ends the process.
  if (previous_terminate) previous_terminate();
  std::abort();
}

}  // namespace

std::filesystem::path pending_fatal_report_path(const std::filesystem::path& data_dir) {
  return data_dir / "crash-report.txt";
}

bool install_fatal_report_hook(const std::filesystem::path& data_dir) {
  const std::string path = pending_fatal_report_path(data_dir).string();
  if (path.size() >= sizeof report_path) return false;
  if (hook_installed.exchange(true)) return false;
  std::memcpy(report_path, path.c_str(), path.size() + 1);
  // backtrace() loads its unwinder on first use; do that now, not in a
  // signal handler.
  void* warm[1];
  ::backtrace(warm, 1);

  // A stack overflow leaves no stack for the handler; give it its own.
  static std::array<char, 64 * 1024> alternate_stack;
  stack_t stack{};
  stack.ss_sp = alternate_stack.data();
  stack.ss_size = alternate_stack.size();
  ::sigaltstack(&stack, nullptr);

  struct sigaction action {};
  action.sa_handler = on_fatal_signal;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < fatal_signals.size(); ++i)
    ::sigaction(fatal_signals[i], &action, &previous_actions[i]);
  previous_terminate = std::set_terminate(on_terminate);
  return true;
}

bool deliver_pending_fatal_report(const std::filesystem::path& data_dir) {
  const auto path = pending_fatal_report_path(data_dir);
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  in.close();
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  const std::string text = content.str();
  const std::size_t split = text.find(stack_separator);
  const std::string message = split == std::string::npos ? text : text.substr(0, split);
  const std::string stack = split == std::string::npos ? "" : text.substr(split + sizeof stack_separator - 1);
  report_failure("panic", message.empty() ? "panic ()" : message, stack, "");
  return true;
}

}  // namespace doskel::app
