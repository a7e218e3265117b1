/*
 * Takes files into the library from a raw call body or from a dialog, turns a stored HEIC picture
 * into a JPEG, and answers a stored file's bytes as base64. Each command first gets what it needs
 * from its headers or arguments and the library, and returns an error text at the first step that
 * fails. The two parsers at the end read header values, which are text from outside, so they give
 * an empty name or no number for input they can't use.
 */
#include "app/state/library_store.hpp"
#include "app/commands/file_intake/intake_commands.hpp"

#include <charconv>
#include <filesystem>
#include <limits>
#include <map>
#include <vector>

#include "app/dispatch/dispatcher.hpp"
#include "app/files/vfiles/stored_files.hpp"
#include "app/state/events/events.hpp"
#include "app/state/events/progress_events.hpp"
#include "app/library/intake/file_intake.hpp"
#include "app/library/pictures/upload_picture_calls.hpp"
#include "app/state/app_state.hpp"
#include "base/env/home_dir.hpp"
#include "base/text/base64.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/upload_picture/raw_photo_names.hpp"
#include "store/files/file_rules.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using store::ojson;

constexpr const char* kNoName = "The dropped file has no name.";
constexpr const char* kGone = "That file no longer exists.";
constexpr const char* kNoData = "The file's data is missing.";
// Offered in the dialog's filter together with the raw photo extensions. The list shapes only what
// the dialog shows; the picked paths are not compared with it here.
constexpr std::string_view kUploadExtensions[] = {"png", "jpg",  "jpeg", "gif",  "webp", "bmp",  "svg",
                                                  "tif", "tiff", "ico",  "heic", "heif", "avif", "txt",
                                                  "md",  "csv",  "xls",  "xlsx", "xlsm"};

// A "no rows" error gets this fixed text in place of its own message; other errors keep theirs.
std::string store_text(Error error) {
  return error.is_no_rows() ? std::string("no rows") : std::move(error.message);
}

// A raw-body call arrives through the front end's scheme, which always
// brings its headers (the token among them); a call through the JSON bridge
// brings none, and so no bytes.
bool arrived_as_raw_body(const CommandCall& call) { return !call.headers.empty(); }

ojson added_json(const store::VFileAdded& added) {
  return ojson{{"file", store::to_json(added.file)}, {"added", added.created}};
}

CommandResult vfile_drop(CommandContext& ctx) {
  const CommandCall& call = ctx.call;
  const std::string name = dropped_file_name(visible_header(call.headers, "x-name").value_or(""));
  // Also reached when the header is there but names nothing, such as "pics/", whose part after the
  // last slash is empty.
  if (name.empty()) return fail(kNoName);
  std::optional<std::int64_t> modified;
  // The header counts milliseconds and the record takes whole seconds, so 1700000000999 becomes
  // 1700000000. A missing or malformed header leaves the time unset and the drop goes on.
  if (auto ms = header_integer(visible_header(call.headers, "x-modified").value_or("")))
    modified = *ms / 1000;
  const auto folder = header_integer(visible_header(call.headers, "x-folder").value_or(""));
  if (!arrived_as_raw_body(call)) return fail(kNoContents);
  // The library is taken before the body is moved out, so a failure here leaves the call whole.
  TRY(lib, library_store(ctx.state));
  const std::uint64_t limit = upload_limit(ctx.state);
  // The body (up to 256 MiB) is moved rather than copied: the call is this
  // command's alone and nothing reads the body after it.
  std::string bytes = std::move(const_cast<CommandCall&>(call).body);
  TRY(added, Result<store::VFileAdded>(intake_file(
                 *lib, limit, IntakeFile{name, folder, std::move(bytes), std::nullopt, modified})));
  return added_json(added);
}

// An address that gives no path is dropped without an error, so the result can be shorter than the
// choice, or empty.
std::vector<fs::path> picked_paths(const std::vector<std::string>& chosen) {
  std::vector<fs::path> paths;
  for (const auto& address : chosen)
    if (auto path = path_from_file_address(address)) paths.push_back(std::move(*path));
  return paths;
}

CommandResult vfiles_add(CommandContext& ctx, const FileDialogHooks& dialogs,
                         std::optional<std::int64_t> folder, std::optional<std::string> progress) {
  // Asked for before the dialog, so nobody picks files that no library could receive.
  TRY(lib, library_store(ctx.state));
  DialogRequest request;
  request.mode = DialogMode::OpenFiles;
  request.title = "Add files";
  FileFilter filter{"Images, text and Excel files", {}};
  for (auto ext : kUploadExtensions) filter.extensions.emplace_back(ext);
  for (auto ext : core::kRawPhotoExtensions) filter.extensions.emplace_back(ext);
  request.filters = {std::move(filter)};
  const auto home = home_dir();
  request.start_folder = home ? *home / "Documents" : fs::path(".");
  if (!dialogs.show) return fail("No file dialog can be shown here.");
  std::vector<fs::path> paths;
  // The hook reports failure by throwing; caught here, it becomes the command's error text.
  try {
    paths = picked_paths(dialogs.show(request));
  } catch (const std::exception& error) {
    return fail(error.what());
  }
  const std::uint64_t limit = upload_limit(ctx.state);
  // Stays empty when the front end named no progress id.
  IntakeProgress report;
  if (progress)
    report = [id = *progress](std::size_t done, std::size_t total) {
      (void)emit_files_progress(id, done, total);
    };
  return CommandResult(intake_paths(*lib, limit, paths, folder, report));
}

// Adds the JPEG first and deletes the HEIC file only afterwards, so a failed conversion or a
// failed add leaves the original stored. The answer is the JPEG's record, so the front end must
// stop using the id it passed in.
CommandResult vfile_convert_heic(CommandContext& ctx, std::int64_t id) {
  TRY(lib, library_store(ctx.state));
  const auto old = lib->vfile_get(id);
  if (!old) return fail(kGone);
  // Judged by the name's extension alone, not by the bytes or the stored mime type.
  const std::string ext = store::file_extension_lower(old->name);
  if (ext != "heic" && ext != "heif") return fail("Only HEIC files can be converted.");
  const auto data = lib->vfile_data(id);
  if (!data) return fail(kNoData);
  TRY(jpeg, convert_heic_to_jpg(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()),
                                false, 90));
  store::NewVFile record;
  // Only the last extension is replaced: "trip.v2.HEIC" becomes "trip.v2.jpg".
  const auto dot = old->name.rfind('.');
  record.name = old->name.substr(0, dot) + ".jpg";
  record.folder_id = old->folder_id;
  record.mime = "image/jpeg";
  record.description = old->description;
  record.tags = old->tags;
  record.source = old->source;
  record.source_path = old->source_path;
  record.original_modified_at = old->original_modified_at;
  auto added = lib->vfile_add(record, store::Bytes(jpeg.begin(), jpeg.end()));
  if (!added) return fail(store_text(std::move(added.error())));
  // The JPEG stays stored when the delete fails: the person keeps both.
  if (auto deleted = lib->vfile_delete(id); !deleted) return fail(store_text(std::move(deleted.error())));
  // Runs only once the delete has succeeded, since until then the old id still names a stored
  // file.
  remove_file_scratch_dir(id);
  return store::to_json(added->file);
}

CommandResult vfile_picture(CommandContext& ctx, std::int64_t id) {
  TRY(lib, library_store(ctx.state));
  const auto file = lib->vfile_get(id);
  if (!file) return fail(kGone);
  const auto data = lib->vfile_data(id);
  if (!data) return fail(kNoData);
  // JSON strings must be valid UTF-8, which picture bytes are not, hence base64. The view reads
  // `data` in place, without a copy.
  return ojson{
      {"mime", file->mime},
      {"data", encode_base64(std::string_view(reinterpret_cast<const char*>(data->data()), data->size()))}};
}

}  // namespace

// Decoding comes before the search for a slash, or an encoded one would be missed:
// "C%3A%5Cpics%5Ca.png" decodes to "C:\pics\a.png" and gives "a.png".
std::string dropped_file_name(std::string_view encoded) {
  const std::string text = decode_header_name(encoded);
  const auto slash = text.find_last_of("/\\");
  const std::string_view last =
      slash == std::string::npos ? std::string_view(text) : std::string_view(text).substr(slash + 1);
  // `last` points into the local `text`, so the result must be copied into a string of its own.
  return std::string(trim_unicode_space(last));
}

std::optional<std::int64_t> header_integer(std::string_view text) {
  // std::from_chars accepts "-" but not "+", so a plus is removed by hand. A second sign is then
  // refused, or "+-5" would be read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "12a" stops at the "a" and gives none. A number too large for
  // 64 bits, such as 9223372036854775808, sets `error` and gives none too.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

void register_intake_commands(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("vfile_drop", [](CommandContext& ctx) { return vfile_drop(ctx); });
  dispatcher.add(
      "vfiles_add",
      args(arg<std::optional<std::int64_t>>("folder"), arg<std::optional<std::string>>("progress")),
      [dialogs](CommandContext& ctx, std::optional<std::int64_t> folder,
                std::optional<std::string> progress) {
        return vfiles_add(ctx, dialogs, folder, std::move(progress));
      });
  dispatcher.add("vfile_convert_heic", args(arg<std::int64_t>("id")),
                 [](CommandContext& ctx, std::int64_t id) { return vfile_convert_heic(ctx, id); });
  dispatcher.add("vfile_picture", args(arg<std::int64_t>("id")),
                 [](CommandContext& ctx, std::int64_t id) { return vfile_picture(ctx, id); });
}

}  // namespace doskel::app
