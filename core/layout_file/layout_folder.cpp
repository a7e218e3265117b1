#include "core/layout_file/layout_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "base/files/atomic_file.hpp"
#include "base/text/utf8.hpp"
#include "store/layout/tiling.hpp"
#include "store/text/file_name_from_title.hpp"

namespace doskel::core::layout_file {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kExtension = ".doskel-layout";
constexpr std::string_view kOlderExtension = ".brisel-layout";
constexpr std::size_t kNameChars = 60;

std::string clean_name(std::string_view name) { return store::file_name_from_title(name, "Layout"); }

// Any entry counts, a folder too: its metadata is readable.
bool taken(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// `name` followed by a space and n, the name part shortened so the number
// always survives the 60-character cut and each candidate differs.
std::string numbered_name(const std::string& name, std::uint64_t n) {
  const std::string suffix = " " + std::to_string(n);
  auto chars = utf8_decode_lossy(name);
  if (chars.size() + suffix.size() > kNameChars) chars.resize(kNameChars - suffix.size());
  return clean_name(utf8_encode(chars) + suffix);
}

std::optional<FileTime> file_time(const fs::path& path) {
  struct statx info;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &info) != 0) return std::nullopt;
  const auto ns = [](const statx_timestamp& t) {
    return static_cast<FileTime>(t.tv_sec) * 1'000'000'000 + static_cast<FileTime>(t.tv_nsec);
  };
  if (info.stx_mask & STATX_BTIME) return ns(info.stx_btime);
  if (info.stx_mask & STATX_MTIME) return ns(info.stx_mtime);
  return std::nullopt;
}

// The whole text, when the file exists, can be read and is UTF-8.
std::optional<std::string> read_text(const fs::path& path) {
  auto read = read_whole_file(path);
  if (!read || !*read || !is_valid_utf8(**read)) return std::nullopt;
  return std::move(**read);
}

Error no_such_layout(std::string_view name) {
  return Error("There is no saved layout called \"" + clean_name(name) + "\".");
}

}  // namespace

std::optional<OnConflict> on_conflict_from_name(std::string_view name) {
  if (name == "ask") return OnConflict::Ask;
  if (name == "replace") return OnConflict::Replace;
  if (name == "keep_both") return OnConflict::KeepBoth;
  return std::nullopt;
}

fs::path layout_file_path(const fs::path& folder, std::string_view name) {
  return folder / (clean_name(name) + std::string(kExtension));
}

void rename_older_layout_files(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const fs::path& from = it->path();
    if (from.extension() != kOlderExtension) continue;
    fs::path to = from;
    to.replace_extension(kExtension);
    if (taken(to)) continue;
    std::error_code ignored;
    fs::rename(from, to, ignored);
  }
}

Result<std::optional<std::string>> save_layout_file(const fs::path& folder, LayoutRecord record,
                                                    OnConflict on_conflict) {
  rename_older_layout_files(folder);
  record.name = clean_name(record.name);
  if (taken(layout_file_path(folder, record.name))) {
    if (on_conflict == OnConflict::Ask) return std::optional<std::string>{};
    if (on_conflict == OnConflict::KeepBoth) {
      for (std::uint64_t n = 2;; ++n) {
        auto candidate = numbered_name(record.name, n);
        if (!taken(layout_file_path(folder, candidate))) {
          record.name = std::move(candidate);
          break;
        }
      }
    }
  }
  if (auto made = create_private_dir(folder); !made)
    return fail("Could not create the layouts folder: " + made.error().message);
  if (auto written =
          write_file_atomically(layout_file_path(folder, record.name), write_layout_file(record), 0644);
      !written)
    return fail("Could not save the layout: " + written.error().message);
  return std::optional{std::move(record.name)};
}

Result<LayoutRecord> load_layout_file(const fs::path& folder, std::string_view name) {
  rename_older_layout_files(folder);
  auto text = read_text(layout_file_path(folder, name));
  if (!text) return std::unexpected(no_such_layout(name));
  return read_layout_file(*text);
}

Result<std::string> delete_layout_file(const fs::path& folder, std::string_view name) {
  rename_older_layout_files(folder);
  const auto path = layout_file_path(folder, name);
  auto text = read_text(path);
  if (!text) return std::unexpected(no_such_layout(name));
  if (::unlink(path.c_str()) != 0)
    return fail("Could not delete the layout: " + std::string(std::strerror(errno)));
  return std::move(*text);
}

std::vector<std::pair<FileTime, LayoutRecord>> list_layout_files(const fs::path& folder) {
  std::vector<std::pair<FileTime, LayoutRecord>> out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != kExtension) continue;
    auto time = file_time(path);
    if (!time) continue;
    auto text = read_text(path);
    if (!text) continue;
    auto record = read_layout_file(*text);
    if (!record) continue;
    out.emplace_back(*time, std::move(*record));
  }
  return out;
}

void seed_example_layouts(const fs::path& folder, const std::string& today) {
  const auto marker = folder / ".examples";
  if (taken(marker)) return;
  if (!create_private_dir(folder)) return;
  static constexpr std::pair<const char*, const char*> kExamples[] = {
      {"Single window", "0"},
      {"Two columns", R"({"split":"right","sizes":[50,50],"children":[0,1]})"},
      {"Work",
       R"({"split":"right","sizes":[60,40],"children":[0,{"split":"down","sizes":[50,50],"children":[1,2]}]})"},
  };
  for (const auto& [name, tree_text] : kExamples) {
    auto value = nlohmann::json::parse(tree_text, nullptr, false);
    if (value.is_discarded()) continue;
    auto tree = layout::deserialize_layout_node(value);
    if (!tree) continue;
    auto record = layout_from_tree(name, today, *tree);
    if (!record) continue;
    (void)save_layout_file(folder, std::move(*record), OnConflict::Ask);
  }
  (void)write_file_atomically(marker, "", 0644);
}

}  // namespace doskel::core::layout_file
