// The person's home folder: HOME when it holds text, else the account's
// entry in the user database. Read afresh on every call. Any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace doskel {

// None when neither source names one.
std::optional<std::filesystem::path> home_dir();

// The home folder, or "." (the process's current folder) when there is none.
std::filesystem::path home_dir_or_dot();

}  // namespace doskel
