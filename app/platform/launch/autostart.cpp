/*
 * Turns start at login on and off by writing or deleting one desktop entry; the file's presence is
 * the setting itself. The setter and the query each work out its path afresh from the environment,
 * so they agree while XDG_CONFIG_HOME and HOME stay the same. The setter does not test the program
 * it writes, as that check is a separate call.
 */
#include "app/platform/launch/autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "app/platform/settings/build_settings.hpp"
#include "base/error.hpp"
#include "base/files/atomic_file.hpp"

namespace doskel::app {
namespace fs = std::filesystem;

namespace {

// One argument of an Exec line: quoted, with the characters the desktop
// entry rules reserve escaped, then escaped once more as a string value.
std::string exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (const char c : argument) {
    // A dollar sign becomes \$ here and \\$ in the second pass; a single backslash ends up as
    // four.
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    // A lone percent sign would start a field code such as %f, so it is doubled.
    if (c == '%') quoted += '%';
    quoted += c;
  }
  quoted += '"';
  std::string value;
  for (const char c : quoted) {
    if (c == '\\') value += '\\';
    value += c;
  }
  return value;
}

}  // namespace

fs::path autostart_entry_path() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  fs::path base;
  // A relative value is passed over as if unset.
  if (config && *config && fs::path(config).is_absolute()) {
    base = config;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = fs::path(home) / ".config";
  } else {
    base = ".";
  }
  return base / "autostart" / "doskel.desktop";
}

Result<void> set_autostart(bool enabled, const fs::path& program) {
  const fs::path path = autostart_entry_path();
  if (!enabled) {
    std::error_code error;
    // Removing an entry that does not exist sets no error, so switching off twice succeeds.
    fs::remove(path, error);
    if (error) return fail(error.message());
    return {};
  }
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return fail(error.message());
  const std::string entry = "[Desktop Entry]\nType=Application\nName=" + std::string(kProductName) +
                            "\nExec=" + exec_argument(program.string()) + " --autostart\nTerminal=false\n";
  return write_file_atomically(path, entry, 0644);
}

bool autostart_enabled() {
  std::error_code error;
  // A failed lookup also reads as off.
  return fs::is_regular_file(autostart_entry_path(), error);
}

Result<void> check_program_can_start(const fs::path& program) {
  std::error_code error;
  const auto status = fs::status(program, error);
  if (error) return fail(error.message());
  if (!fs::is_regular_file(status)) return fail(program.string() + " is not a program file");
  if (::access(program.c_str(), X_OK) != 0) return fail(std::strerror(errno));
  return {};
}

fs::path current_program_path() {
  std::error_code error;
  fs::path path = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : path;
}

}  // namespace doskel::app
