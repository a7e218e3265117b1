// The environment a program started for the person or the model receives:
// this process's own, without the app's settings (every BRISEL_* variable)
// and without the model providers' keys. Read afresh on every call; any
// thread, as long as no thread changes the environment meanwhile.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace doskel {

// True for a variable name a started program must not see.
bool hidden_from_children(std::string_view name);

// "NAME=value" entries of this process's environment, hidden ones left out.
std::vector<std::string> child_environment();

}  // namespace doskel
