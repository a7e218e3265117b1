// An MCP server's process, started with the least the person's program
// needs: its own process group, no new privileges, killed with the app, its
// three pipes as its only open files, this process's environment without
// the app's settings and the providers' keys. Dropping the object ends the
// server with every process below it, those in a session of their own
// included, so a server behind a launcher (npx, sh -c) ends too, and reaps
// the process; so does the app's exit for a server still held then.
// Starting blocks briefly (fork and exec); any thread.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"

namespace doskel::app::mcp {

struct ServerCommand {
  std::string program;  // a path, or a name looked up on the PATH it is given
  std::vector<std::string> args;
  // Set in its environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path working_folder;
};

class ServerProcess {
 public:
  // Our ends of its standard input, output and error, all close-on-exec;
  // the caller takes them over.
  struct Pipes {
    int input = -1;
    int output = -1;
    int error = -1;
  };

  // The process, or the system's reason it could not start ("No such file
  // or directory (os error 2)").
  static Result<std::pair<std::unique_ptr<ServerProcess>, Pipes>> start(const ServerCommand& command);

  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  pid_t pid() const { return pid_; }

 private:
  explicit ServerProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// Where `program` is found: as written when it names a folder, else the
// first executable file of that name in the folders of `path_list`
// (relative folders taken from `working_folder`). The reason when none is.
Result<std::string> find_program(const std::string& program, const std::string& path_list,
                                 const std::filesystem::path& working_folder);

}  // namespace doskel::app::mcp
