// Opening a stored file with the computer's default app: a read-only copy
// in the file's scratch folder is handed to the desktop's opener and the
// opening is counted. Programs, scripts and packages are never opened from
// the library, by their extension or by the type their name and bytes show;
// they can only be exported. Web pages and pictures a browser would render
// (HTML, SVG, XML) never reach the system's browser, where they could load
// from anywhere and carry what they hold: they show in the program's own
// view, which has no network. Blocking: store reads, a file write, starting
// a program.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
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

// The type a stored web document is shown as in the program's own view
// ("text/html", "application/xhtml+xml", "image/svg+xml", or "text/plain"
// for XML and web archives), or "" when the file is no web document.
std::string web_document_type(std::string_view name, std::string_view bytes);

// Shows a web document in the program's own view: `name` for its window,
// `type` from web_document_type. Called from any thread; set once by the
// shell at start.
using WebDocumentViewer = std::function<void(std::string name, std::string type, std::string bytes)>;
void set_web_document_viewer(WebDocumentViewer viewer);

// The path of the copy that was opened, or the person's text.
Result<std::filesystem::path> open_vfile_with_system(store::Store& store, std::int64_t id);

}  // namespace doskel::app
