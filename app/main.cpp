#include <sys/utsname.h>

#include <string>

#include "app/shell/shell.hpp"
#include "core/account/api_client.hpp"

int main(int argc, char** argv) {
  // The account server is told which system it talks to, before anything connects.
  utsname system{};
  const std::string machine = uname(&system) == 0 ? system.machine : "unknown";
  doskel::core::account::api_set_identity("linux " + machine);
  return doskel::app::run_shell(argc, argv);
}
