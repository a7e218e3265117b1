/*
 * Keeps the arguments after the program name in one list that is filled at most once.
 */
#include "app/platform/launch/program_args.hpp"

#include <algorithm>
#include <mutex>

namespace doskel::app {
namespace {
std::once_flag args_once;
std::vector<std::string> args_cell;
}  // namespace

void set_program_args(int argc, char** argv) {
  std::call_once(args_once, [&] {
    for (int i = 1; i < argc; ++i) args_cell.emplace_back(argv[i]);
  });
}

const std::vector<std::string>& program_args() {
  // Uses up the flag if nothing was set, so the returned list can no longer change and needs no
  // lock.
  std::call_once(args_once, [] {});
  return args_cell;
}

bool has_exact_arg(std::span<const std::string> args, std::string_view wanted) {
  return std::ranges::any_of(args, [&](const std::string& arg) { return arg == wanted; });
}

}  // namespace doskel::app
