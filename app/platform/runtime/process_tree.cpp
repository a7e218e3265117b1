/*
 * Ends a process and its descendants by stopping each one, listing its children, and killing them
 * all once the walk finds no more.
 */
#include "app/platform/runtime/process_tree.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace doskel::app {
namespace {

// The processes whose parent is `pid`, as the kernel lists them per thread.
std::vector<pid_t> tree_children_of(pid_t pid) {
  std::vector<pid_t> out;
  const std::string task_dir = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (std::filesystem::directory_iterator task(task_dir, error), end; !error && task != end;
       task.increment(error)) {
    std::ifstream list(task->path() / "children");
    for (pid_t child = 0; list >> child;) out.push_back(child);
  }
  return out;
}

}  // namespace

void end_process_tree(pid_t root) {
  ::kill(root, SIGSTOP);
  // Each process is stopped before its children are read, so it can't start new ones behind the
  // walk. The list grows while the loop runs, which makes it breadth first.
  std::vector<pid_t> found{root};
  std::set<pid_t> seen{root};
  for (std::size_t next = 0; next < found.size(); ++next) {
    for (pid_t child : tree_children_of(found[next])) {
      if (!seen.insert(child).second) continue;
      ::kill(child, SIGSTOP);
      found.push_back(child);
    }
  }
  ::kill(-root, SIGKILL);
  // SIGKILL also ends stopped processes. Descendants that left the root's process group are
  // reached only here.
  for (pid_t pid : found) ::kill(pid, SIGKILL);
  while (::waitpid(root, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace doskel::app
