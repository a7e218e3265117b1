/*
 * Brings the HTML pages of a ZIP archive into the library. The command picks the file and
 * registers a stop flag for the import, import_apps_from_zip walks the entries in order, and each
 * entry that is worked through ends in one Outcome that feeds the counts. Pages are taken in one
 * by one, so a stop or a late error leaves the earlier ones in place. The stop flags live in a map
 * behind a mutex, because the stop command arrives while an import is running.
 */
#include "app/library/app_files/app_archive_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>

#include "app/dispatch/dispatcher.hpp"
#include "app/state/events/progress_events.hpp"
#include "app/state/can_create_apps.hpp"
#include "app/library/library_gate.hpp"
#include "app/state/app_state.hpp"
#include "app/agent/tools/exec/exec_support.hpp"
#include "base/text/ascii.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/appfile/app_file.hpp"
#include "core/archive/zip_reader.hpp"
#include "store/text/app_title.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using core::archive::ZipReader;
using store::ojson;

std::string store_text(const Error& error) { return error.is_no_rows() ? "no rows" : error.message; }

// "page" of "page.html"; "" when the name has no stem.
std::pair<std::string_view, std::string_view> stem_and_extension(std::string_view name) {
  // Splits at the last dot: "a.b.html" gives "a.b" and "html", ".html" gives an empty stem, and
  // "page" has no extension and is passed over later.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

Result<ZipReader> open_archive(const fs::path& path, const AppArchiveLimits& limits) {
  // Opened once and examined through the descriptor, so the file measured
  // is the file read; a FIFO is refused without waiting for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail("Could not open the file: " + tools::os_error_text(errno));
  struct stat details {};
  // Closes the descriptor on each refusal after the open; on success it stays open for the reader.
  const auto refuse = [fd](std::string text) {
    ::close(fd);
    return fail(std::move(text));
  };
  if (::fstat(fd, &details) != 0) return refuse(tools::os_error_text(errno));
  if (!S_ISREG(details.st_mode)) return refuse("That is not a file.");
  if (std::uint64_t(details.st_size) > limits.archive_bytes)
    return refuse("That file is too large (" + std::to_string(details.st_size) + " bytes).");
  auto reader = ZipReader::open_descriptor(fd);
  if (!reader) return refuse("This is not a zip file, or it is damaged.");
  return std::move(*reader);
}

// PassedOver entries, such as folders and other file types, are counted nowhere. Skipped ones had
// an unusable name, or were pages that could not be read, were too long or were blank, and they
// are counted.
enum class Outcome { PassedOver, Skipped, Added, Present };

}  // namespace

Result<ojson> import_apps_from_zip(AppState& state, const fs::path& path, const AppArchiveLimits& limits,
                                   const AppArchiveProgress& progress) {
  if (!state.store) return fail("The library is not available.");
  TRY(reader, open_archive(path, limits));
  std::int64_t added = 0, present = 0, skipped = 0;
  const std::uint64_t total = reader.entry_count();
  // `done` is the index of the entry the run ended at, which equals the number finished before it:
  // ending at index 3 of 10 gives done 3.
  const auto so_far = [&](std::uint64_t done) {
    return ojson{
        {"added", added}, {"present", present}, {"skipped", skipped}, {"done", done}, {"total", total}};
  };
  for (std::uint64_t i = 0; i < total; ++i) {
    // For three entries the reports are 0, 1 and 2 of 3; the call after the loop adds 3 of 3.
    if (progress.report) progress.report(i, total);
    if (progress.stop_asked && progress.stop_asked()) {
      auto counts = so_far(i);
      counts["stopped"] = true;
      return counts;
    }
    auto entry_read = reader.entry(i);
    if (!entry_read) {
      auto counts = so_far(i);
      counts["error"] = store_text(entry_read.error());
      return counts;
    }
    auto& entry = *entry_read;
    // Only a failure to take the page into the library is an error here and ends the import; a bad
    // entry yields Skipped and the loop goes on.
    auto one = [&]() -> Result<Outcome> {
      if (entry.directory || entry.symlink) return Outcome::PassedOver;
      const auto parts = core::archive::zip_entry_path(entry.name);
      if (!parts || entry.has_nul) return Outcome::Skipped;
      // Checked for each part of the path, so "__MACOSX/page.html" and ".git/page.html" are passed
      // over as well as a hidden file itself.
      for (const auto& part : *parts)
        if (part.starts_with('.') || part == "__MACOSX") return Outcome::PassedOver;
      if (parts->empty()) return Outcome::PassedOver;
      const auto [stem, extension] = stem_and_extension(parts->back());
      if (!ascii_iequals(extension, "html") && !ascii_iequals(extension, "htm")) return Outcome::PassedOver;
      // The extra byte tells an entry exactly at the limit, which is kept, from a longer one: by
      // default, 20,971,521 bytes read means skipped.
      auto bytes = reader.read(i, limits.entry_bytes + 1);
      if (!bytes || bytes->size() > limits.entry_bytes) return Outcome::Skipped;
      const auto file = core::appfile::parse_app_file(utf8_lossy(*bytes));
      if (utf8_is_blank(file.html)) return Outcome::Skipped;
      const core::appfile::Meta meta = file.meta.value_or(core::appfile::Meta{});
      const std::string title = store::app_display_title(meta.title, file.html, stem);
      const std::string_view prompt = trim_unicode_space(meta.prompt);
      // A page whose header holds no request gets its title as the request.
      const std::string request = prompt.empty() ? title : std::string(prompt);
      // The app, its request and their link in one transaction: a stop
      // anywhere leaves no app without its request.
      auto kept = library_take_in_page(state, request, title, file.html);
      if (!kept) return fail(store_text(kept.error()));
      return kept->added ? Outcome::Added : Outcome::Present;
    };
    auto done_one = one();
    if (!done_one) {
      // On the first entry nothing has been added yet, so the error itself is the answer; later it
      // travels inside the counts, which still tell what was added.
      if (i == 0) return std::unexpected(done_one.error());
      auto counts = so_far(i);
      counts["error"] = done_one.error().message;
      return counts;
    }
    const Outcome outcome = *done_one;
    added += outcome == Outcome::Added;
    present += outcome == Outcome::Present;
    skipped += outcome == Outcome::Skipped;
  }
  if (progress.report) progress.report(total, total);
  // Reached for an empty archive or one whose entries were all passed over; a single skipped page
  // is enough to answer counts instead.
  if (added == 0 && present == 0 && skipped == 0) return fail("That zip file has no apps in it.");
  return ojson{{"added", added}, {"present", present}, {"skipped", skipped}};
}

namespace {

// The imports under way, by the id the view shows their progress under,
// each with whether the person asked it to stop.
struct ImportStops {
  std::mutex mutex;
  std::map<std::string, bool> asked;
};

// The function-local static gives the import and stop commands the same map, built on first use.
ImportStops& import_stops() {
  static ImportStops stops;
  return stops;
}

}  // namespace

void register_app_archive_import(Dispatcher& dispatcher, FileDialogHooks dialogs) {
  dispatcher.add("import_apps_zip", args(arg<std::optional<std::string>>("progress")),
                 [dialogs](CommandContext& ctx, std::optional<std::string> id) -> CommandResult {
                   TRY_VOID(check_can_create_apps(ctx.state));
                   TRY(picked, Result<std::optional<fs::path>>(
                                   pick_open_path(dialogs, "Import apps", FileFilter{"Zip file", {"zip"}})));
                   if (!picked) return nullptr;
                   AppArchiveProgress progress;
                   if (id) {
                     {
                       std::lock_guard lock(import_stops().mutex);
                       // Entered before the import starts, since a stop for an id not in the map
                       // does nothing.
                       import_stops().asked[*id] = false;
                     }
                     progress.report = [id = *id](std::uint64_t done, std::uint64_t total) {
                       (void)emit_files_progress(id, done, total);
                     };
                     progress.stop_asked = [id = *id] {
                       std::lock_guard lock(import_stops().mutex);
                       return import_stops().asked[id];
                     };
                   }
                   // Kept as a Result until the id is erased below: unwrapping it here with TRY
                   // would return early on failure and leave the id in the map.
                   auto counts = import_apps_from_zip(ctx.state, *picked, {}, progress);
                   if (id) {
                     std::lock_guard lock(import_stops().mutex);
                     import_stops().asked.erase(*id);
                   }
                   TRY(answer, Result<ojson>(std::move(counts)));
                   return answer;
                 });
  // Asks the import shown under `progress` to stop before its next entry.
  dispatcher.add("stop_apps_import", args(arg<std::string>("progress")),
                 [](CommandContext&, std::string id) -> CommandResult {
                   std::lock_guard lock(import_stops().mutex);
                   auto found = import_stops().asked.find(id);
                   // Looked up with find, not [], so a stop that comes after the import has ended
                   // adds no stray entry.
                   if (found != import_stops().asked.end()) found->second = true;
                   return nullptr;
                 });
}

}  // namespace doskel::app
