// The name and places of an app's shortcut, for `app_shortcut_create`
// (app/commands/app_shortcut_commands.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace doskel::app {

// The shortcut's name from what the person typed: control characters,
// < > : / \ | ? * and " become spaces, white space runs become one space,
// trailing full stops go, at most 80 characters; "Doskel app" when nothing
// is left.
std::string shortcut_name(std::string_view typed);

// Where the shortcut would go, in order: the applications folder of the
// desktop's menu ($XDG_DATA_HOME/applications), then the desktop folder.
// "No Start menu folder." or "No desktop folder." when one is asked for and
// cannot be found.
Result<std::vector<std::filesystem::path>> shortcut_targets(const std::string& file_name, bool start_menu,
                                                            bool desktop);

}  // namespace doskel::app
