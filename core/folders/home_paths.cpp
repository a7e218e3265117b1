/*
 * Keeps one pair of folders for the process behind a shared mutex and resolves typed paths against
 * its home folder. Readers get a copy, so a later record leaves what they hold unchanged. Until
 * something is recorded, each call reads the environment afresh.
 */
#include "core/folders/home_paths.hpp"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "base/text/utf8.hpp"

namespace doskel::core::folders {
namespace {

struct HomePathSlot {
  std::shared_mutex lock;
  std::optional<HomePaths> paths;
};

HomePathSlot& home_path_slot() {
  static HomePathSlot kept;
  return kept;
}

}  // namespace

HomePaths home_dir() {
  {
    std::shared_lock held(home_path_slot().lock);
    if (home_path_slot().paths) return *home_path_slot().paths;
  }
  const char* home = std::getenv("HOME");
  return HomePaths{home ? std::filesystem::path(home) : std::filesystem::path("."), {}};
}

void record_home_paths(HomePaths paths) {
  std::unique_lock held(home_path_slot().lock);
  home_path_slot().paths = std::move(paths);
}

std::filesystem::path resolve_user_path(std::string_view typed) {
  const std::string_view text = trim_unicode_space(typed);
  const std::filesystem::path home = home_dir().home;
  if (text == "~") return home;
  // The separator is dropped too, since joining a path that begins with "/" would replace the home
  // folder instead of extending it.
  if (text.starts_with("~/") || text.starts_with("~\\")) return home / text.substr(2);
  if (text.starts_with("/")) return std::filesystem::path(text);
  // The empty text, too, is the home folder itself.
  return text.empty() ? home : home / text;
}

}  // namespace doskel::core::folders
