/*
 * Finds a newer package in a release manifest, verifies it, puts it in place of the program file
 * and restarts into it. install_update_and_restart drives the steps in order: Updater::create,
 * check, download_and_install, mark_restart and then the exit request. When the event loop takes
 * that request, the restart happens outside the call: restart_if_marked reads the mark kept under
 * restart_lock. When the request is not delivered, the program is relaunched directly.
 */
#include "app/platform/update/updater.hpp"

#include "app/platform/launch/program_args.hpp"
#include "base/files/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "app/platform/fetch/http_client.hpp"
#include "app/platform/update/minisign.hpp"
#include "core/account/version.hpp"
#include "base/error.hpp"

namespace doskel::app {
namespace {

using json = nlohmann::json;

constexpr std::string_view supported_arches[] = {"x86_64", "aarch64", "i686", "armv7", "riscv64"};

// Inside an AppImage, /proc/self/exe leads into the mounted image and not to the image file, so
// APPIMAGE is asked first. An empty value counts as unset.
Result<std::filesystem::path> running_program() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage)
    return std::filesystem::path(appimage);
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

// None has two meanings, told apart by `valid`: false for a malformed manifest, true when no entry
// fits this processor. `version` is filled before the platforms are searched, so check can compare
// versions even when there is no package.
std::optional<UpdateFound> read_manifest_entry(const json& manifest, std::string_view arch, bool& valid,
                                               std::string& version) {
  valid = manifest.is_object() && manifest.contains("version") && manifest["version"].is_string() &&
          manifest.contains("platforms") && manifest["platforms"].is_object();
  if (!valid) return std::nullopt;
  version = manifest["version"].get<std::string>();
  const json& platforms = manifest["platforms"];
  const std::string base = "linux-" + std::string(arch);
  // The plain name wins: for x86_64, "linux-x86_64" is looked up first and "linux-x86_64-appimage"
  // only when that is absent. A malformed entry ends the search and does not fall through to the
  // other name.
  for (const std::string& target : {base, base + "-appimage"}) {
    const auto it = platforms.find(target);
    if (it == platforms.end()) continue;
    if (!it->is_object() || !it->contains("url") || !(*it)["url"].is_string() || !it->contains("signature") ||
        !(*it)["signature"].is_string()) {
      valid = false;
      return std::nullopt;
    }
    return UpdateFound{version, (*it)["url"].get<std::string>(), (*it)["signature"].get<std::string>()};
  }
  return std::nullopt;
}

// Replaces `target` with `bytes`, keeping its permission bits: the new
// program reaches the name whole or not at all.
Result<void> replace_file(const std::filesystem::path& target, const std::string& bytes) {
  struct stat old_stat {};
  // The mask drops the file type and keeps the permission and set-id bits: 0100755 becomes 0755. A
  // target that cannot be examined also gets 0755, so the new program can be executed.
  const mode_t mode = ::stat(target.c_str(), &old_stat) == 0 ? (old_stat.st_mode & 07777) : 0755;
  auto pending = PendingFile::write(target, bytes, mode);
  if (!pending) return std::unexpected("Could not write the update: " + pending.error().message);
  if (auto placed = pending->commit(); !placed)
    return std::unexpected("Could not install the update: " + placed.error().message);
  return {};
}

// Guards the two values below, so that program and arguments are written and copied as a pair even
// when the marking task and the restarting thread differ.
std::mutex restart_lock;
std::optional<std::filesystem::path> restart_program;
RestartArguments restart_arguments = RestartArguments::Same;

}  // namespace

// Tests the preconditions of the later steps without any network request, which lets
// can_install_update use it as a plain yes-or-no question.
Result<Updater> Updater::create(UpdaterConfig config) {
  if (config.endpoints.empty())
    return std::unexpected(std::string("Updater does not have any endpoints set."));
  // Without a key nothing downloaded could be trusted.
  if (config.public_key.empty()) return std::unexpected(std::string("The updater has no public key set."));
  if (std::find(std::begin(supported_arches), std::end(supported_arches), config.arch) ==
      std::end(supported_arches))
    return std::unexpected("The updater does not support this processor (" + config.arch + ").");
  std::filesystem::path program;
  if (config.program_path) {
    program = *config.program_path;
  } else {
    auto found = running_program();
    if (!found)
      return std::unexpected("Could not find the location of the program: " + found.error().message);
    program = std::move(*found);
  }
  // The program is replaced by renaming a new file over it, which needs the
  // folder to be writable as well as the file.
  const auto folder = program.parent_path().empty() ? std::filesystem::path(".") : program.parent_path();
  // For a bare file name the parent path is empty, so the folder tested is ".".
  if (::access(program.c_str(), W_OK) != 0 || ::access(folder.c_str(), W_OK) != 0)
    return std::unexpected("This copy of the program cannot replace itself (" + program.string() +
                           " is not writable).");
  return Updater(std::move(config), std::move(program));
}

// Uses the first endpoint that answers 2xx with a JSON object holding both `version` and
// `platforms`. The types of those members are tested afterwards by read_manifest_entry, when the
// other endpoints are no longer consulted.
std::expected<std::optional<UpdateFound>, UpdateCheckError> Updater::check() const {
  std::optional<json> manifest;
  for (const auto& endpoint : config_.endpoints) {
    http::Request request;
    request.url = endpoint;
    request.timeout_seconds = 30;
    request.https_only = true;
    request.headers.emplace_back("Accept", "application/json");
    const auto answer = http::send(request);
    if (!answer || answer->status < 200 || answer->status > 299) continue;
    // With exceptions switched off, a body that does not parse yields a discarded value, and the
    // next endpoint is tried.
    json doc = json::parse(answer->body, nullptr, false);
    if (doc.is_discarded() || !doc.is_object() || !doc.contains("version") || !doc.contains("platforms"))
      continue;
    manifest = std::move(doc);
    break;
  }
  if (!manifest)
    return std::unexpected(UpdateCheckError{true, "Could not fetch a valid release JSON from the remote"});
  bool valid = false;
  std::string version_text;
  auto found = read_manifest_entry(*manifest, config_.arch, valid, version_text);
  if (!valid)
    return std::unexpected(UpdateCheckError{true, "Could not fetch a valid release JSON from the remote"});
  const auto version = core::account::parse_version(version_text);
  const auto current = core::account::parse_version(config_.current_version);
  if (!version)
    return std::unexpected(UpdateCheckError{false, "The release manifest has an unreadable version."});
  // Comes before the test for a missing package, so an up-to-date program hears "nothing new" even
  // if the manifest lacks its platform. Current 1.4.0 against manifest 1.4.0 ends here; against
  // 1.5.0 it goes on. An unreadable current version also goes on, as if it were older.
  if (current && !(*current < *version)) return std::optional<UpdateFound>();
  if (!found)
    return std::unexpected(
        UpdateCheckError{true, "The release manifest has no package for linux-" + config_.arch + "."});
  return found;
}

// Gathers the whole package in memory, so the program file is not touched while the download is
// still running.
Result<void> Updater::download_and_install(const UpdateFound& update, const ChunkProgress& progress) const {
  std::string package;
  http::Request request;
  request.url = update.url;
  request.timeout_seconds = 0;
  request.https_only = true;
  request.headers.emplace_back("Accept", "application/octet-stream");
  request.on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> total) {
    package.append(chunk);
    if (progress) progress(chunk.size(), total);
    return true;
  };
  const auto answer = http::send(request);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected("Download request failed with status: " + http::status_text(answer->status));
  // Must stay ahead of replace_file. The buffer verified here is the very one written below, so
  // the installed bytes are those the signature covers.
  if (auto checked = verify_minisign(package, update.signature, config_.public_key); !checked)
    return std::unexpected(checked.error());
  return replace_file(program_, package);
}

bool can_install_update(const UpdaterConfig& config) { return Updater::create(config).has_value(); }

Result<bool> install_update_and_restart(const UpdaterConfig& config, const DownloadProgress& progress,
                                        const RestartHooks& restart) {
  auto updater = Updater::create(config);
  if (!updater) return std::unexpected(updater.error());
  const auto found = updater->check();
  if (!found) {
    // An unusable manifest is answered like "no update", while an unreadable manifest version
    // reaches the caller as an error text.
    if (found.error().no_usable_manifest) return false;
    return std::unexpected(found.error().message);
  }
  // `found` holds an optional inside an expected: the check succeeded, but the inner value may
  // still be empty.
  if (!*found) return false;
  std::uint64_t done = 0;
  auto installed =
      updater->download_and_install(**found, [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        // Turns chunk sizes into a running total: chunks of 4096 and 1000 bytes are reported as
        // 4096, then 5096.
        done += chunk;
        if (progress) progress(done, total);
      });
  if (!installed) return std::unexpected(installed.error());

  // Marked before the exit is requested, since the loop may end at once and restart_if_marked
  // would then find no program.
  mark_restart(updater->program_path());
  if (restart.request_app_exit && restart.request_app_exit(restart_exit_code)) {
    // The event loop ends the process and starts the new version; this call
    // is never answered.
    while (true) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  // Reached when there is no exit hook or it answered false. The clean-up must come first, because
  // a successful exec replaces the process without running destructors or exit handlers.
  if (restart.cleanup_before_exit) restart.cleanup_before_exit();
  return std::unexpected(relaunch_program(updater->program_path()));
}

// A later mark replaces an earlier one, arguments included.
void mark_restart(std::filesystem::path program, RestartArguments arguments) {
  std::lock_guard guard(restart_lock);
  restart_program = std::move(program);
  restart_arguments = arguments;
}

std::string restart_if_marked() {
  std::optional<std::filesystem::path> program;
  RestartArguments arguments = RestartArguments::Same;
  {
    // Copied out so that the lock is not held during the relaunch.
    std::lock_guard guard(restart_lock);
    program = restart_program;
    arguments = restart_arguments;
  }
  if (!program) return {};
  return relaunch_program(*program, arguments);
}

std::string relaunch_program(const std::filesystem::path& program, RestartArguments arguments) {
  std::vector<std::string> args{program.string()};
  if (arguments == RestartArguments::Same)
    args.insert(args.end(), program_args().begin(), program_args().end());
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, so they are taken only after its last
  // insertion; a reallocation would leave them dangling. execv needs the closing null to find the
  // end.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  return "Could not restart the program: " + std::string(std::strerror(errno));
}

}  // namespace doskel::app
