#include "app/agent/tools/exec/folder_entries.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <algorithm>
#include <memory>

#include "base/text/ascii.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"

namespace doskel::app::tools {
namespace {

// Lower case of a path; the common ASCII-only path skips the Unicode tables.
std::string lower_path(std::string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out) {
      c = ascii_lower(c);
    }
    return out;
  }
  return unicode_lower_lossy(text);
}

std::vector<std::string> query_words(std::string_view query) {
  std::vector<std::string> words;
  const std::u32string chars = utf8_decode_lossy(query);
  std::u32string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(lower_path(utf8_encode(word)));
    word.clear();
  };
  for (const char32_t c : chars) {
    if (is_unicode_white_space(c)) {
      flush();
    } else {
      word += c;
    }
  }
  flush();
  return words;
}

ojson entry_object(std::string_view relative, std::string_view name, const struct stat& details) {
  const bool is_dir = S_ISDIR(details.st_mode);
  ojson modified = nullptr;
  if (details.st_mtim.tv_sec >= 0) modified = std::int64_t(details.st_mtim.tv_sec);
  return ojson{{"is_dir", is_dir},
               {"modified", std::move(modified)},
               {"name", utf8_lossy(name)},
               {"path", utf8_lossy(relative)},
               {"size", is_dir ? std::int64_t(0) : std::int64_t(details.st_size)}};
}

}  // namespace

std::string relative_path_in_folder(const std::filesystem::path& root, const std::filesystem::path& path) {
  std::string out;
  const auto relative = path.lexically_relative(root);
  for (const auto& part : relative) {
    if (part.empty() || part == ".") continue;
    if (!out.empty()) out += '/';
    out += part.string();
  }
  return out;
}

std::string folder_display_path(const FolderTarget& target) {
  const std::string relative = relative_path_in_folder(target.root, target.path);
  return relative.empty() ? target.folder : target.folder + "/" + relative;
}

bool extension_allowed(std::string_view name, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return true;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = lower_path(utf8_lossy(name.substr(dot + 1)));
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

ojson folder_entry_json(const std::filesystem::path& root, const std::filesystem::path& entry,
                        const struct stat& details) {
  return entry_object(relative_path_in_folder(root, entry), entry.filename().string(), details);
}

ojson folder_search_tree(const FolderTarget& target, std::string_view query,
                         const std::vector<std::string>& extensions, std::size_t limit, bool include_dirs) {
  const std::vector<std::string> words = query_words(query);
  // Each folder waits with its relative path, so matching needs no path
  // arithmetic per entry.
  std::vector<std::pair<std::string, std::string>> stack{
      {target.path.string(), relative_path_in_folder(target.root, target.path)}};
  std::vector<std::pair<std::string, ojson>> results;
  std::size_t seen = 0;
  bool truncated = false;
  while (!stack.empty() && !truncated) {
    auto [folder, relative] = std::move(stack.back());
    stack.pop_back();
    std::unique_ptr<DIR, DirClose> dir(::opendir(folder.c_str()));
    if (!dir) continue;
    const int fd = ::dirfd(dir.get());
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (++seen > kMaxFolderEntries) {
        truncated = true;
        break;
      }
      // The listing's own type spares a details read for every entry that
      // cannot be a result; the details of a result are read below.
      struct stat details {};
      bool have_details = false;
      bool is_dir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) {
        if (::fstatat(fd, entry->d_name, &details, AT_SYMLINK_NOFOLLOW) != 0) continue;
        have_details = true;
        is_dir = S_ISDIR(details.st_mode);
      }
      std::string entry_relative = relative.empty() ? std::string(name) : relative + "/" + std::string(name);
      if (is_dir) {
        stack.emplace_back(folder + "/" + std::string(name), entry_relative);
        if (!include_dirs) continue;
      } else if (!extension_allowed(name, extensions)) {
        continue;
      }
      if (!words.empty()) {
        const std::string lowered = lower_path(entry_relative);
        const bool all = std::all_of(words.begin(), words.end(), [&](const std::string& word) {
          return lowered.find(word) != std::string::npos;
        });
        if (!all) continue;
      }
      if (!have_details && ::fstatat(fd, entry->d_name, &details, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // The entry changed kind since it was listed: its details decide.
      if (S_ISDIR(details.st_mode) != is_dir) continue;
      if (results.size() >= limit) {
        truncated = true;
        break;
      }
      ojson item = entry_object(entry_relative, name, details);
      results.emplace_back(std::move(entry_relative), std::move(item));
    }
  }
  std::stable_sort(results.begin(), results.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  ojson list = ojson::array();
  for (auto& [path, item] : results) list.push_back(std::move(item));
  return ojson{{"folder", target.folder}, {"results", std::move(list)}, {"truncated", truncated}};
}

}  // namespace doskel::app::tools
