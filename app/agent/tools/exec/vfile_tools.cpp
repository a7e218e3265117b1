/*
 * Carries out the operations on files kept in the store: saving, listing, describing, reading,
 * opening, exporting and deleting them, each answered with a JSON object. A save takes its bytes
 * from a path on disk or from content in the call, holds both to kMaxSavedFileBytes, rewrites and
 * checks the name, makes the folders and then adds the file. Info, read, export and delete look
 * the row up by id first, so an unknown id ends in the same message for all four. Folder paths are
 * rebuilt from the store for each answer that describes files; nothing is cached here between
 * calls.
 */
#include "app/agent/tools/exec/vfile_tools.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>

#include "app/files/vfiles/stored_files.hpp"
#include "base/text/case.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "store/files/file_rules.hpp"

namespace doskel::app::tools {
namespace {

namespace fs = std::filesystem;

// Limits how many names one path may join, the folder's own included. It also ends the walk when
// parent links form a loop, which would otherwise never reach a folder without a parent.
constexpr std::size_t kMaxFolderDepth = 64;

std::string too_large(std::uint64_t size) {
  return "File is too large (" + std::to_string(size) + " bytes).";
}

Error store_error(Error error) {
  // Only the message is replaced; the rest of the error passes through, so callers can still test
  // its kind.
  if (error.is_no_rows()) error.message = "no rows";
  return error;
}

std::string as_text(const store::Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

Result<std::string> stored_bytes(store::Store& store, std::int64_t id) {
  auto data = store.vfile_data(id);
  if (!data) return fail("The file's data is missing.");
  return as_text(*data);
}

// {"file": the file} with `extra` members in front of it, names in
// ascending order as every tool answer has them.
Result<ojson> file_answer(store::Store& store, const store::VFile& file, ojson extra = ojson::object()) {
  TRY(paths, vfolder_paths(store));
  // Members keep the order they are added in, so "file" lands last. The extras passed by this
  // file's callers, "content" and "duplicate", both sort before it.
  extra["file"] = store::vfile_json(file, paths);
  return extra;
}

// The file name part of a name; the folder pieces in front of it, trimmed,
// with empty ones dropped.
std::pair<std::string, std::vector<std::string>> split_saved_name(std::string_view name) {
  // For "a//b/c.txt" the last slash leaves "a//b" as the folder part. It splits into "a", an empty
  // piece that is dropped, and "b"; the file name is "c.txt", returned untrimmed.
  const auto slash = name.rfind('/');
  if (slash == std::string_view::npos) return {std::string(name), {}};
  std::vector<std::string> folders;
  const std::string_view folder_part = name.substr(0, slash);
  std::size_t start = 0;
  // start can equal the size when the folder part is empty or ends in a slash. substr then yields
  // an empty piece, and the npos check below ends the loop.
  while (start <= folder_part.size()) {
    const auto next = folder_part.find('/', start);
    const auto piece =
        folder_part.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (!piece.empty()) folders.emplace_back(trim_unicode_space(piece));
    if (next == std::string_view::npos) break;
    start = next + 1;
  }
  return {std::string(name.substr(slash + 1)), std::move(folders)};
}

}  // namespace

Result<std::map<std::int64_t, std::string>> vfolder_paths(store::Store& store) {
  auto folders = store.vfolders();
  if (!folders) return std::unexpected(store_error(folders.error()));
  // Points into `folders`, which must stay alive and unchanged until the paths are built.
  std::map<std::int64_t, const store::VFolder*> by_id;
  for (const auto& folder : *folders) by_id[folder.id] = &folder;
  std::map<std::int64_t, std::string> paths;
  for (const auto& folder : *folders) {
    std::vector<const std::string*> names{&folder.name};
    std::optional<std::int64_t> parent = folder.parent_id;
    // Collects names from the folder upwards, so "c" inside "b" inside "a" gives c, b, a; the
    // reverse loop below turns that into "a/b/c".
    while (parent && names.size() < kMaxFolderDepth) {
      const auto found = by_id.find(*parent);
      // A parent id with no folder behind it ends the walk, and the path starts at the highest
      // folder that was found.
      if (found == by_id.end()) break;
      names.push_back(&found->second->name);
      parent = found->second->parent_id;
    }
    std::string path;
    for (auto it = names.rbegin(); it != names.rend(); ++it) {
      if (!path.empty()) path += '/';
      path += **it;
    }
    paths[folder.id] = std::move(path);
  }
  return paths;
}

Result<store::VFile> vfile_by_id(store::Store& store, std::int64_t id) {
  auto file = store.vfile_get(id);
  if (!file) return fail("No stored file with id " + std::to_string(id) + ".");
  return *file;
}

Result<ImportedFile> stat_import_file(const fs::path& path) {
  // Opened first and the opened file examined, so what is read is what was
  // checked: a path swapped for a larger file or a FIFO between a look and
  // the read cannot get past the limit, and opening a FIFO never waits.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error::io(os_error_text(errno)));
  // Closes the descriptor on every way out, since read_opened_import_file leaves the one it is
  // given open.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  return read_opened_import_file(fd);
}

Result<ImportedFile> read_opened_import_file(int fd) {
  struct stat details {};
  if (::fstat(fd, &details) != 0) return std::unexpected(Error::io(os_error_text(errno)));
  // Must come before the size check: a folder or a FIFO can open without error, but its st_size
  // does not tell how many bytes a read would bring.
  if (!S_ISREG(details.st_mode)) return fail("That is not a file.");
  if (std::uint64_t(details.st_size) > kMaxSavedFileBytes)
    return fail(too_large(std::uint64_t(details.st_size)));
  ImportedFile file;
  // One byte past the limit shows a file that grew since it was examined.
  file.bytes.resize(std::size_t(details.st_size) + 1);
  std::size_t filled = 0;
  for (;;) {
    // A full buffer means the file holds at least as much as expected, so more room is needed to
    // find its end. A file reported as 0 bytes starts with 1 and grows to 2, 4, 8 and so on; the
    // cap of limit + 1 leaves just enough room to notice one byte too many.
    if (filled == file.bytes.size()) {
      if (filled > kMaxSavedFileBytes) return fail(too_large(filled));
      file.bytes.resize(std::min<std::size_t>(filled * 2, kMaxSavedFileBytes + 1));
    }
    const ssize_t got = ::read(fd, file.bytes.data() + filled, file.bytes.size() - filled);
    // A signal interrupted the read before any data came; nothing was lost, so the same read is
    // tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(Error::io(os_error_text(errno)));
    if (got == 0) break;
    filled += std::size_t(got);
  }
  if (filled > kMaxSavedFileBytes) return fail(too_large(filled));
  file.bytes.resize(filled);
  // Times before 1970 are not taken over; the field then keeps its default.
  if (details.st_mtim.tv_sec >= 0) file.modified = std::int64_t(details.st_mtim.tv_sec);
  return file;
}

Result<ojson> exec_vfile_save(store::Store& store, const VfileSaveArgs& args) {
  std::string bytes;
  std::optional<std::string> source_path;
  std::optional<std::int64_t> modified;
  std::string_view default_source = kGeneratedSource;
  // Besides the bytes, an import records where the file came from and when it was last changed.
  // Content from the call has neither, so both stay empty and only the default source differs.
  if (const auto* from = std::get_if<SavedFromPath>(&args.data)) {
    TRY(imported, stat_import_file(from->from_path));
    bytes = std::move(imported.bytes);
    modified = imported.modified;
    source_path = from->from_path.string();
    default_source = kImportedSource;
  } else {
    const auto& content = std::get<SavedContent>(args.data);
    if (content.base64) {
      auto decoded = decode_base64_content(content.content);
      if (!decoded) return fail("Content is not valid base64: " + decoded.error().message);
      bytes = std::move(*decoded);
    } else {
      bytes = content.content;
    }
  }
  // Content from the call meets the limit only here, and after decoding, so base64 text is
  // measured by the bytes it stands for rather than by its own length.
  if (bytes.size() > kMaxSavedFileBytes) return fail(too_large(bytes.size()));

  // A page or the model names the file: what it chose is stored with
  // visible stand-ins for anything that could hide or reorder the name.
  auto [file_name, folder_names] = split_saved_name(args.name);
  // The rewriting comes before check_entry_name, so the check judges the name that will really be
  // stored. The MIME type below is derived from the same rewritten name.
  file_name = store::visible_entry_name(file_name);
  for (auto& folder : folder_names) folder = store::visible_entry_name(folder);
  TRY_VOID(store::check_entry_name(file_name));
  std::optional<std::int64_t> folder_id;
  // Each folder becomes the parent of the next: "a/b/c.txt" makes "a" at the top, "b" under it,
  // and leaves folder_id at "b" for the file. A name without slashes leaves it empty.
  for (const auto& folder : folder_names) {
    auto made = store.vfolder_create(folder_id, folder);
    if (!made) return std::unexpected(store_error(made.error()));
    folder_id = made->first.id;
  }

  store::NewVFile file;
  file.name = file_name;
  file.folder_id = folder_id;
  file.mime = args.mime ? *args.mime : store::mime_for_name(file_name);
  file.description = args.description;
  file.tags = args.tags;
  file.source = args.source.empty() ? std::string(default_source) : args.source;
  file.source_path = source_path;
  file.original_modified_at = modified;
  auto added = store.vfile_add(file, store::Bytes(bytes.begin(), bytes.end()));
  if (!added) return std::unexpected(store_error(added.error()));
  // `duplicate` is true when the store did not create a new entry; "file" then describes the entry
  // the store returned.
  return file_answer(store, added->file, ojson{{"duplicate", !added->created}});
}

Result<ojson> exec_vfile_list(store::Store& store, const VfileListArgs& args) {
  auto files =
      store.vfile_list(args.query.value_or(""), args.mime.value_or(""), args.tag.value_or(""), args.limit);
  if (!files) return std::unexpected(store_error(files.error()));
  TRY(paths, vfolder_paths(store));
  ojson list = ojson::array();
  for (const auto& file : *files) list.push_back(store::vfile_json(file, paths));
  return ojson{{"count", files->size()}, {"files", std::move(list)}};
}

Result<ojson> exec_vfile_info(store::Store& store, const VfileIdArgs& args) {
  TRY(file, vfile_by_id(store, args.id));
  return file_answer(store, file);
}

Result<ojson> exec_vfile_read(store::Store& store, const VfileReadArgs& args) {
  TRY(file, vfile_by_id(store, args.id));
  // The size in the row is tested before the data is loaded, so a file over the reading limit
  // never has its bytes fetched.
  if (file.size < 0 || std::uint64_t(file.size) > kMaxReadFileBytes)
    return fail(too_large(std::uint64_t(file.size)));
  TRY(bytes, stored_bytes(store, args.id));
  return file_answer(store, file, ojson{{"content", encode_content(bytes, args.base64)}});
}

Result<ojson> exec_vfile_open(store::Store& store, const VfileIdArgs& args, const OpenVfileWithSystem& open) {
  // The lookup and the copying are left to `open`, which is why this operation does not call
  // vfile_by_id; the answer reports the path it returns.
  TRY(copy, open(store, args.id));
  return ojson{{"note", kOpenedNote}, {"opened", copy.string()}};
}

Result<ojson> exec_vfile_export(store::Store& store, const VfileExportArgs& args) {
  TRY(file, vfile_by_id(store, args.id));
  TRY(bytes, stored_bytes(store, args.id));
  std::error_code error;
  fs::path target = args.path;
  // An existing folder gets the file under its stored name, made fit for a file system. Any other
  // path, including one that cannot be examined, is taken as the full target name.
  if (fs::is_directory(args.path, error)) target = args.path / sanitize_file_name(file.name);
  TRY_VOID(create_parent_folders(target));
  auto written = write_new_file(target, bytes);
  if (!written) {
    // Refused is how write_new_file reports a target that already exists; it becomes a readable
    // message, while other errors pass through unchanged.
    if (written.error().is(ErrorKind::Refused)) {
      return fail(target.string() + " already exists; existing files are never overwritten.");
    }
    return std::unexpected(written.error());
  }
  return ojson{{"bytes", bytes.size()}, {"exported", target.string()}};
}

Result<ojson> exec_vfile_delete(store::Store& store, const VfileIdArgs& args) {
  // Looking the row up first turns an unknown id into the usual message before anything is
  // removed.
  TRY(file, vfile_by_id(store, args.id));
  auto deleted = store.vfile_delete(file.id);
  if (!deleted) return std::unexpected(store_error(deleted.error()));
  // Copies opened from the file would otherwise outlive it.
  remove_file_scratch_dir(args.id);
  return ojson{{"deleted", args.id}};
}

std::string sanitize_file_name(std::string_view name) {
  // Both slash kinds count as separators, whatever the platform. The order of steps matters:
  // "docs\.a:b?.txt." is cut to ".a:b?.txt.", becomes ".a_b_.txt." once other characters are
  // replaced, and loses its outer dots to give "a_b_.txt".
  const auto cut = name.find_last_of("/\\");
  if (cut != std::string_view::npos) name = name.substr(cut + 1);
  std::u32string chars = utf8_decode_lossy(trim_unicode_space(name));
  for (char32_t& c : chars) {
    const bool kept = is_unicode_alphanumeric(c) || c == U' ' || c == U'(' || c == U')' || c == U'-' ||
                      c == U'.' || c == U'_';
    if (!kept) c = U'_';
  }
  const auto edge = [](char32_t c) { return c == U'.' || c == U' '; };
  while (!chars.empty() && edge(chars.front())) chars.erase(chars.begin());
  while (!chars.empty() && edge(chars.back())) chars.pop_back();
  // A name of nothing but dots would otherwise name the folder itself.
  return chars.empty() ? std::string("file") : utf8_encode(chars);
}

}  // namespace doskel::app::tools
