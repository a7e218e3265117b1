// Opening a stored file with the computer's default app: a read-only copy
// in the file's scratch folder is handed to the desktop's opener and the
// opening is counted. Programs, scripts and packages are never opened from
// the library, by their extension or by the type their name and bytes show;
// they can only be exported. Blocking: store reads, a file write, starting a
// program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "store/store/store.hpp"

namespace doskel::app {

inline constexpr std::string_view kProgramRefused =
    "Programs and scripts are not opened from the database. Export it instead.";

// Lower-cased extensions that are never opened: the Windows and macOS ones
// and those that start programs or install packages on Linux.
inline constexpr std::array<std::string_view, 46> PROGRAM_EXTENSIONS = {
    "js",   "sh",  "py",   "exe",    "com",     "bat",     "cmd",      "ps1",        "vbs",
    "vbe",  "jse", "wsf",  "wsh",    "msi",     "msp",     "scr",      "pif",        "lnk",
    "url",  "reg", "hta",  "cpl",    "jar",     "dll",     "app",      "pyw",        "scf",
    "inf",  "msc", "psm1", "gadget", "command", "desktop", "appimage", "library-ms", "settingcontent-ms",
    "run",  "bin", "pl",   "rb",     "php",     "deb",     "rpm",      "flatpakref", "flatpakrepo",
    "snap",
};

bool is_program_name(std::string_view name);
// True when the type guessed from the name and the bytes, or from the bytes
// alone, is an executable, a library, a script, a desktop entry or a package.
bool is_program_content(std::string_view name, std::string_view bytes);

// The path of the copy that was opened, or the person's text.
Result<std::filesystem::path> open_vfile_with_system(store::Store& store, std::int64_t id);

}  // namespace doskel::app
