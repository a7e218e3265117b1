// The short name a shared folder of the computer goes by ("my-photos"), as
// the person's own words are turned into it. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

inline constexpr std::string_view kNoFolderNameText = "Give the folder a name using letters or digits.";

// Trimmed and lower-cased; letters and digits of any script and "_" kept,
// every run of anything else one "-", none at either end. Empty when nothing
// of the name is a letter, a digit or "_".
std::string shared_folder_name(std::string_view name);

}  // namespace doskel::core
