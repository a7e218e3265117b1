// A helper program of our own run on untrusted input: the input goes to its
// standard input, its standard output comes back, and the kernel bounds its
// address space and processor time, so a fault or a runaway in the code it
// runs ends only that program.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace doskel {

struct ChildLimits {
  // RLIMIT_AS; 0 leaves it unset (an AddressSanitizer build reserves
  // terabytes of address space up front).
  std::uint64_t address_space_bytes = 0;
  // RLIMIT_CPU, soft and hard alike, so the kernel kills at once.
  unsigned cpu_seconds = 0;
  // Wall time for the whole run, which also stops a child that only waits.
  std::chrono::milliseconds deadline = std::chrono::seconds(60);
  // More output than this ends the child.
  std::size_t max_output_bytes = 1 << 20;
};

struct ChildRun {
  std::string output;
  bool timed_out = false;
  bool output_too_long = false;
  // As waitpid reports it.
  int status = 0;
};

// Starts `program` without a shell, with only `environment` ("NAME=value"),
// standard error sent to /dev/null and no other file of this process open, and sets the limits before it gets
// the first byte of `input`. A child still running when the deadline passes,
// or that writes too much, is killed. Blocking; any number may run at once.
// The error is the system's reason the child could not be started.
Result<ChildRun> run_limited_child(const std::filesystem::path& program, std::string_view input,
                                   const ChildLimits& limits,
                                   const std::vector<std::string>& environment = {});

}  // namespace doskel
