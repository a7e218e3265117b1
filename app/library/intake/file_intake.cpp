#include "app/library/intake/file_intake.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "app/library/pictures/upload_picture_calls.hpp"
#include "app/state/app_state.hpp"
#include "app/agent/tools/exec/exec_support.hpp"
#include "app/agent/tools/exec/vfile_tools.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/upload_picture/picture_bytes.hpp"
#include "core/upload_picture/raw_photo_names.hpp"
#include "store/files/file_rules.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 6> kShownPictures = {"jpg", "jpeg", "png", "webp", "gif", "svg"};
constexpr std::array<std::string_view, 7> kConvertedPictures = {"heic", "heif", "avif", "bmp",
                                                                "tif",  "tiff", "ico"};

bool among(std::string_view ext, std::span<const std::string_view> list) {
  return std::ranges::find(list, ext) != list.end();
}

std::string stem(std::string_view name) {
  const auto dot = name.rfind('.');
  return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

std::string as_text(Error error) {
  return error.is_no_rows() ? std::string("no rows") : std::move(error.message);
}

}  // namespace

std::uint64_t upload_limit(const AppState& state) {
  return state.api ? state.api->max_upload() : kLocalUploadLimit;
}

bool can_shrink_picture(std::string_view name) {
  const std::string ext = store::file_extension_lower(name);
  if (ext == "gif" || ext == "svg") return false;
  return among(ext, kShownPictures) || among(ext, kConvertedPictures);
}

Result<store::VFileToAdd> prepare_intake_file(std::uint64_t limit, IntakeFile file) {
  std::string name = store::visible_entry_name(file.name);
  std::string bytes = std::move(file.bytes);
  if (core::is_camera_raw_extension(name)) {
    TRY_VOID(store::check_file_size(bytes.size(), kPictureIntakeLimit));
    TRY(preview, extract_raw_preview(bytes, limit));
    bytes = std::move(preview);
    name = stem(name) + ".jpg";
  } else {
    TRY_VOID(store::check_upload_kind(name));
    TRY_VOID(store::check_file_size(bytes.size(), can_shrink_picture(name) ? kPictureIntakeLimit : limit));
    const std::string ext = store::file_extension_lower(name);
    const bool picture_name = among(ext, kShownPictures) || among(ext, kConvertedPictures);
    if (core::is_heif_data(bytes)) {
      // HEIF content under any other name (notes.txt) is kept as it came.
      if (picture_name) {
        TRY(jpeg, convert_heic_to_jpg(bytes, false, 90));
        bytes = std::move(jpeg);
        name = stem(name) + ".jpg";
      }
    } else if (among(ext, kConvertedPictures)) {
      switch (core::sniff_picture_format(bytes).value_or(core::PictureFormat::Heif)) {
        case core::PictureFormat::Png:
          name = stem(name) + ".png";
          break;
        case core::PictureFormat::Jpeg:
          name = stem(name) + ".jpg";
          break;
        case core::PictureFormat::Webp:
          name = stem(name) + ".webp";
          break;
        default: {
          TRY(jpeg, reencode_picture(bytes, std::nullopt));
          bytes = std::move(jpeg);
          name = stem(name) + ".jpg";
        }
      }
    }
  }
  if (bytes.size() > limit && can_shrink_picture(name)) {
    TRY(jpeg, reencode_picture(bytes, limit));
    bytes = std::move(jpeg);
    name = stem(name) + ".jpg";
  }
  TRY_VOID(store::check_file_size(bytes.size(), limit));
  store::NewVFile record;
  record.name = name;
  record.folder_id = file.folder;
  record.mime = store::mime_for_name(name);
  record.source = std::string(kAddedByUser);
  record.source_path = std::move(file.source_path);
  record.original_modified_at = file.modified;
  // One block copy, into storage that is not zeroed first: built from the
  // text's iterators it went byte by byte, and zeroing first is one more
  // pass over a large file.
  const auto* first = reinterpret_cast<const std::uint8_t*>(bytes.data());
  store::Bytes data(first, first + bytes.size());
  return store::VFileToAdd{std::move(record), std::move(data)};
}

Result<store::VFileAdded> intake_file(store::Store& store, std::uint64_t limit, IntakeFile file) {
  TRY(prepared, prepare_intake_file(limit, std::move(file)));
  auto added = store.vfile_add(prepared.file, prepared.data);
  if (!added) return fail(as_text(std::move(added.error())));
  return std::move(*added);
}

store::ojson intake_paths(store::Store& store, std::uint64_t limit, const std::vector<fs::path>& paths,
                          std::optional<std::int64_t> folder, const IntakeProgress& progress,
                          const PathOpener& open) {
  std::int64_t added = 0, duplicates = 0;
  auto failed = store::ojson::array();
  auto one = [&](const fs::path& path) -> Result<bool> {
    const std::string name = store::visible_entry_name(path.filename().native());
    const bool raw = core::is_camera_raw_extension(name);
    const std::uint64_t early = raw || can_shrink_picture(name) ? kPictureIntakeLimit : limit;
    if (!raw) TRY_VOID(store::check_upload_kind(name));
    int fd = -1;
    if (open) {
      TRY(opened, open(path));
      fd = opened;
    } else {
      fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) return fail(tools::os_error_text(errno));
    }
    struct Closer {
      int fd;
      ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat details {};
    if (::fstat(fd, &details) != 0) return fail(tools::os_error_text(errno));
    // A file over the early limit is never read at all.
    if (S_ISREG(details.st_mode)) TRY_VOID(store::check_file_size(std::uint64_t(details.st_size), early));
    TRY(imported, tools::read_opened_import_file(fd));
    TRY(stored, intake_file(store, limit,
                            IntakeFile{name, folder, std::move(imported.bytes), utf8_lossy(path.native()),
                                       imported.modified}));
    return stored.created;
  };
  for (std::size_t i = 0; i < paths.size(); ++i) {
    auto outcome = one(paths[i]);
    if (!outcome)
      failed.push_back(store::visible_entry_name(paths[i].filename().native()) + ": " +
                       as_text(std::move(outcome.error())));
    else if (*outcome)
      ++added;
    else
      ++duplicates;
    if (progress) progress(i + 1, paths.size());
  }
  return store::ojson{{"added", added}, {"duplicates", duplicates}, {"failed", std::move(failed)}};
}

}  // namespace doskel::app
