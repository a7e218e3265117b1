// Reading one connector manifest from disk, as the folder scan needs it: the
// subfolders of a connector folder in a fixed order, and a manifest's bytes
// with their hash, refused when too large or not UTF-8 text. A manifest is
// outside input: its size is checked before anything is read, and no more
// than the limit is ever read. Blocking (the file system); any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace doskel::app {

struct ManifestKind {
  std::string_view file_name;  // "connector.toml" or "mcp.toml"
  std::size_t limit;           // bytes; exactly this many are accepted
  std::string_view shown_limit;
};

inline constexpr ManifestKind kPluginManifest{"connector.toml", 131'072, "128 KB"};
inline constexpr ManifestKind kMcpManifest{"mcp.toml", 65'536, "64 KB"};

struct ManifestFile {
  std::filesystem::path path;
  std::string text;  // valid UTF-8
  std::string hash;  // SHA-256 of the bytes, lower-case hexadecimal
};

// The subfolders of `folder` (links followed), sorted by their names as
// bytes; a folder that cannot be listed, and entries that cannot be read,
// give nothing.
std::vector<std::filesystem::path> connector_subfolders(const std::filesystem::path& folder);

// None when `subfolder` holds no such manifest as a regular file (links
// followed); else the file, or the text of what is wrong with it.
std::optional<Result<ManifestFile>> read_manifest_file(const std::filesystem::path& subfolder,
                                                       const ManifestKind& kind);

// A path as the person reads it: bytes that are not UTF-8 replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace doskel::app
