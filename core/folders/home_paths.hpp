// The home folder and the databases folder, recorded once for the whole
// process so the paths a person types ("~/shop.sqlite", "shop.sqlite") and
// the databases folder mean the same everywhere. Behind a read-write lock;
// any thread.
#pragma once

#include <filesystem>
#include <string_view>

namespace doskel::core::folders {

struct HomePaths {
  std::filesystem::path home;
  std::filesystem::path databases;  // empty until recorded
};

// The recorded paths; before the first record, HOME (or ".") and no
// databases folder.
HomePaths home_dir();
void record_home_paths(HomePaths paths);

// "~", "~/x" (or "~\x"), absolute and home-relative paths, as the person
// means them; white space at both ends is not part of the path.
std::filesystem::path resolve_user_path(std::string_view text);

}  // namespace doskel::core::folders
