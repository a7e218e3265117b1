/*
 * Scans the folder of a saved file for leftover temporary files and unlinks those that pass the
 * name, type and age checks. A folder that cannot be opened counts as nothing removed.
 */
#include "app/platform/settings/stale_temps.hpp"

#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <ctime>
#include <string>

namespace doskel::app {
namespace fs = std::filesystem;

int remove_stale_save_temps(const fs::path& path, std::chrono::seconds min_age) {
  const std::string prefix = "." + path.filename().string() + ".";
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  std::error_code error;
  fs::directory_iterator entries(folder, error);
  if (error) return 0;
  const std::time_t now = std::time(nullptr);
  int removed = 0;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // For "config.toml" the prefix ".config.toml." has 13 characters, so only names of 19 go on.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    bool random_part = true;
    for (std::size_t i = prefix.size(); i < name.size(); ++i)
      random_part = random_part && std::isalnum(static_cast<unsigned char>(name[i]));
    if (!random_part) continue;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is never taken for a regular file.
    if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (now - info.st_mtime < min_age.count()) continue;
    if (::unlink(entry.path().c_str()) == 0) ++removed;
  }
  return removed;
}

}  // namespace doskel::app
