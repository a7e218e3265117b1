// The layouts folder: one file per layout, named after the layout, and the
// marker that the example layouts were written once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "core/layout_file/layout_file.hpp"

namespace doskel::core::layout_file {

enum class OnConflict { Ask, Replace, KeepBoth };
std::optional<OnConflict> on_conflict_from_name(std::string_view name);

std::filesystem::path layout_file_path(const std::filesystem::path& folder, std::string_view name);
void rename_older_layout_files(const std::filesystem::path& folder);

// The name saved under; none when the name is taken and `on_conflict` asks.
Result<std::optional<std::string>> save_layout_file(const std::filesystem::path& folder, LayoutRecord record,
                                                    OnConflict on_conflict);
Result<LayoutRecord> load_layout_file(const std::filesystem::path& folder, std::string_view name);
// The deleted file's text, so that saving it again undoes the deletion.
Result<std::string> delete_layout_file(const std::filesystem::path& folder, std::string_view name);

// Nanoseconds since the epoch: the creation time, else the modification time.
using FileTime = std::int64_t;
// Every readable layout with its file's time; unreadable files are left out.
std::vector<std::pair<FileTime, LayoutRecord>> list_layout_files(const std::filesystem::path& folder);

void seed_example_layouts(const std::filesystem::path& folder, const std::string& today);

}  // namespace doskel::core::layout_file
