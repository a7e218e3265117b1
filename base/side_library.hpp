// A shared library of our own that lies beside the program (or where the
// build made it) and is opened only when first needed, so that what it
// brings is not mapped at start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace doskel {

// Opens `file_name` beside the running program, else at `built_at` when
// given, and returns its `symbol`. The library stays loaded for the rest of
// the process. The error text says why, without the caller's sentence
// around it.
Result<void*> open_side_library_symbol(std::string_view file_name, const char* built_at, const char* symbol);

// The same search for a helper program: the first of the two that is a
// file, else the place beside the program (where starting it then fails).
std::filesystem::path side_program_path(std::string_view file_name, const char* built_at);

}  // namespace doskel
