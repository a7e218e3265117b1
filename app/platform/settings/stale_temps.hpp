// A save writes a temporary file beside the file it replaces and renames it
// over it; a process ended during the save leaves the temporary file behind.
#pragma once

#include <chrono>
#include <filesystem>

namespace doskel::app {

// Removes what interrupted saves of `path` left beside it: regular files
// named "." + its file name + "." + six letters or digits, last changed at
// least `min_age` ago (a save still running elsewhere is never that slow).
// Answers how many were removed.
int remove_stale_save_temps(const std::filesystem::path& path,
                            std::chrono::seconds min_age = std::chrono::seconds(10));

}  // namespace doskel::app
