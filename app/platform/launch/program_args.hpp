// The program's arguments after its own name, kept once per process so that
// code far from main (the library's place, the app to open) can read them.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace doskel::app {

// The first call wins; later ones are dropped.
void set_program_args(int argc, char** argv);
const std::vector<std::string>& program_args();

bool has_exact_arg(std::span<const std::string> args, std::string_view wanted);

}  // namespace doskel::app
