// The self-updater: reads the release manifest of the product's web site,
// downloads the package for this platform, checks its minisign signature
// against the built-in public key and only then replaces the program, which
// it can do only where the program file is writable (an AppImage, say).
//
// The manifest is a JSON object: `version` (text), `notes` (text, optional)
// and `platforms`, a map from "linux-<processor>" (or
// "linux-<processor>-appimage") to {`url`, `signature`}, where `signature`
// is the Base64 of the package's ".minisig" file. Only "https://" addresses
// are fetched (plain "http://" only on this computer, for local tests).
//
// Blocking; run it as a task, never on the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/platform/about/program_identity.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct UpdaterConfig {
  // The manifest addresses, tried in order.
  std::vector<std::string> endpoints;
  // One line of Base64: the Base64 of the minisign public key file.
  std::string public_key;
  // The program file to replace. Unset: $APPIMAGE when the program runs as
  // an AppImage, else the running executable.
  std::optional<std::filesystem::path> program_path;
  std::string current_version = std::string(program_version);
  std::string arch = std::string(build_arch);
};

struct UpdateFound {
  std::string version;
  std::string url;
  std::string signature;
};

struct UpdateCheckError {
  // The manifest could not be had, or names no package for this platform:
  // the caller falls back to the download page.
  bool no_usable_manifest = false;
  std::string message;
};

// Receives each downloaded chunk's size and the announced total size.
using ChunkProgress = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;

class Updater {
 public:
  // Fails when there are no endpoints or no public key, the processor is
  // not supported, the
  // program's location cannot be determined or the program is not writable.
  static Result<Updater> create(UpdaterConfig config);

  // The newer release the manifest offers for this platform, or none.
  std::expected<std::optional<UpdateFound>, UpdateCheckError> check() const;

  // Downloads the package, checks its signature and replaces the program.
  // After a failed download or signature check the program is untouched.
  Result<void> download_and_install(const UpdateFound& update, const ChunkProgress& progress) const;

  const std::filesystem::path& program_path() const { return program_; }

 private:
  explicit Updater(UpdaterConfig config, std::filesystem::path program)
      : config_(std::move(config)), program_(std::move(program)) {}
  UpdaterConfig config_;
  std::filesystem::path program_;
};

// The exit code that asks the shell for a restart.
inline constexpr int restart_exit_code = 2147483647;

// How an installing task ends the process and starts the new version.
struct RestartHooks {
  // Hands the event loop a request to end with this code; false when it
  // could not be delivered.
  std::function<bool(int code)> request_app_exit;
  // The shell's clean-up before exit, run when the request could not be
  // delivered.
  std::function<void()> cleanup_before_exit;
};

// The whole of `install_update`: false when there is nothing to install
// (also when the manifest cannot be had or names no package here), an error
// text when creating the updater, the check, the download, the signature
// check or the installation fails. After a successful installation it marks
// the restart, asks the event loop to exit and never returns. `progress`
// hears the bytes downloaded so far and the size, when known.
using DownloadProgress = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;
Result<bool> install_update_and_restart(const UpdaterConfig& config, const DownloadProgress& progress,
                                        const RestartHooks& restart);

// Whether this copy can replace itself: the updater can be created.
bool can_install_update(const UpdaterConfig& config);

// What the next run is given: this run's arguments (after an update the
// same run goes on), or nothing but the program's path (after the library
// switch the settings decide, and no flag of this start may override them).
enum class RestartArguments { Same, None };

// Marks the coming exit as a restart into `program`.
void mark_restart(std::filesystem::path program, RestartArguments arguments = RestartArguments::Same);
// Call after the event loop ended: when the exit was marked as a restart,
// runs `program` again in this process's place with the marked arguments
// and does not return; otherwise returns at once. Answers the error text
// when the program could not be started.
std::string restart_if_marked();
// Runs `program` in this process's place, with this process's arguments
// (argv[1...]) or none. Returns only when that fails, with the error text.
std::string relaunch_program(const std::filesystem::path& program,
                             RestartArguments arguments = RestartArguments::Same);

}  // namespace doskel::app
