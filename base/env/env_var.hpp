// Reading the process environment as settings: a variable counts only when it
// holds text once white space is trimmed. Read afresh on every call, so a
// test or the person may change it while the program runs. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace doskel {

// The variable's value with Unicode white space trimmed from both ends, or
// nothing when it is unset, not valid UTF-8 or blank.
std::optional<std::string> env_var_trimmed(std::string_view name);

// The same for a variable that holds a secret: read from the environment
// while it is set there, else from the copy taken into memory at start.
std::optional<std::string> secret_var_trimmed(std::string_view name);

}  // namespace doskel
