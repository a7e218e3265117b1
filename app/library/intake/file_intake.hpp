// The one way files of the person enter the stored files: a dropped or
// picked file is checked against the store rules, camera raw photos, HEIC
// photos and pictures a page cannot show are converted, pictures above the
// limit are made smaller, and the result is stored (or the identical file
// already there is answered). Blocking (pictures, files, the store): run on
// the blocking pool. No state of its own; calls may run side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/sqlite/vfile_add_many.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

struct AppState;

// What a camera raw file, or a picture that can be made smaller, may
// measure before it is converted.
inline constexpr std::uint64_t kPictureIntakeLimit = 268'435'456;
inline constexpr std::uint64_t kLocalUploadLimit = 26'214'400;
inline constexpr std::string_view kAddedByUser = "added by the user";

// The account server's `max_upload` when the library is kept there, else
// 25 MiB.
std::uint64_t upload_limit(const AppState& state);

// A picture under this name may come in above the limit: the intake makes
// it smaller (jpg, jpeg, png, webp, heic, heif, avif, bmp, tif, tiff, ico).
bool can_shrink_picture(std::string_view name);

struct IntakeFile {
  std::string name;  // as the person knows it, no path
  std::optional<std::int64_t> folder;
  std::string bytes;
  std::optional<std::string> source_path;
  std::optional<std::int64_t> modified;  // Unix seconds
};

// The stored file and whether it is new, or the error text for the person.
Result<store::VFileAdded> intake_file(store::Store& store, std::uint64_t limit, IntakeFile file);

// intake_file up to the store: the file as it would be stored, or the
// error text; for callers that store many files together.
Result<store::VFileToAdd> prepare_intake_file(std::uint64_t limit, IntakeFile file);

// Called after each path with (done, total).
using IntakeProgress = std::function<void(std::size_t done, std::size_t total)>;

// Opens a path for reading: a descriptor the caller closes, or the system's
// error text.
using PathOpener = std::function<Result<int>(const std::filesystem::path&)>;

// Each file of the computer through intake_file, in order; one failing
// never stops the others. {"added", "duplicates", "failed": ["<name>: <error>"]}.
// Each file is opened once (with `open`, else plainly) and everything is
// read from that descriptor: the size checked is the size of what is read.
store::ojson intake_paths(store::Store& store, std::uint64_t limit,
                          const std::vector<std::filesystem::path>& paths, std::optional<std::int64_t> folder,
                          const IntakeProgress& progress = {}, const PathOpener& open = {});

// A store failure as the intake reports it.
inline std::string store_text(const Error& error) { return error.is_no_rows() ? "no rows" : error.message; }

}  // namespace doskel::app
