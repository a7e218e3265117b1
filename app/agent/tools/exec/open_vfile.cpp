#include "app/agent/tools/exec/open_vfile.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <string>

#include "app/files/vfiles/stored_files.hpp"
#include "app/platform/launch/link_opener.hpp"
#include "app/platform/settings/temp_dir.hpp"
#include "app/agent/tools/exec/vfile_tools.hpp"
#include "base/try.hpp"
#include "store/files/file_rules.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;

// Types (and, through g_content_type_is_a, their subtypes) that run code or
// install it when opened.
constexpr const char* kProgramTypes[] = {
    "application/x-executable",
    "application/x-pie-executable",
    "application/x-sharedlib",
    "application/x-object",
    "application/x-shellscript",
    "application/x-desktop",
    "application/x-perl",
    "application/x-ruby",
    "application/x-php",
    "text/x-python",
    "text/x-python3",
    "application/javascript",
    "text/javascript",
    "application/x-java-archive",
    "application/x-msdownload",
    "application/x-ms-dos-executable",
    "application/vnd.microsoft.portable-executable",
    "application/x-msi",
    "application/x-deb",
    "application/vnd.debian.binary-package",
    "application/x-rpm",
    "application/x-redhat-package-manager",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/x-appimage",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
};

bool is_program_type(const char* type) {
  if (!type) return false;
  for (const char* program : kProgramTypes)
    if (g_content_type_is_a(type, program)) return true;
  return false;
}

bool guessed_program(const char* name, std::string_view bytes) {
  gchar* type =
      g_content_type_guess(name, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  const bool program = is_program_type(type);
  g_free(type);
  return program;
}

// What the desktop hands to a web browser: pages, pictures drawn from
// markup, XML (which a stylesheet turns into a page) and web archives.
struct WebDocumentKind {
  const char* content_type;
  const char* shown_as;
};
constexpr WebDocumentKind kWebDocumentKinds[] = {
    {"image/svg+xml", "image/svg+xml"},
    {"application/xhtml+xml", "application/xhtml+xml"},
    {"text/html", "text/html"},
    {"application/xml", "text/plain"},
    {"text/xml", "text/plain"},
    {"multipart/related", "text/plain"},
    {"application/x-mimearchive", "text/plain"},
};
constexpr std::pair<std::string_view, const char*> kWebDocumentExtensions[] = {
    {"svg", "image/svg+xml"},         {"svgz", "image/svg+xml"}, {"xhtml", "application/xhtml+xml"},
    {"xht", "application/xhtml+xml"}, {"html", "text/html"},     {"htm", "text/html"},
    {"shtml", "text/html"},           {"xml", "text/plain"},     {"xsl", "text/plain"},
    {"xslt", "text/plain"},           {"mht", "text/plain"},     {"mhtml", "text/plain"},
};

const char* web_kind_of_guess(const char* name, std::string_view bytes) {
  gchar* type =
      g_content_type_guess(name, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
  const char* shown = nullptr;
  for (const auto& kind : kWebDocumentKinds)
    if (type && g_content_type_is_a(type, kind.content_type)) {
      shown = kind.shown_as;
      break;
    }
  g_free(type);
  return shown;
}

std::mutex viewer_lock;
WebDocumentViewer& web_document_viewer() {
  static WebDocumentViewer viewer;
  return viewer;
}

std::string system_error() { return std::strerror(errno); }

// A folder at `name` inside `parent` made or found, opened without
// following a link in its place.
Result<int> open_private_dir(int parent, const char* name) {
  if (mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return fail(system_error());
  const int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(system_error());
  return fd;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The copy is made fresh: an earlier one (read-only, or anything put in its
// place) is unlinked, never written through, and the new file is only ever
// readable.
Result<fs::path> write_read_only_copy(std::int64_t id, const std::string& file_name,
                                      const store::Bytes& bytes) {
  TRY(temp, ensure_private_temp_dir());
  const int temp_fd = open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (temp_fd < 0) return fail(system_error());
  Fd temp_dir(temp_fd);
  TRY(root_fd, open_private_dir(temp_dir.get(), files_root_dir().filename().c_str()));
  Fd root(root_fd);
  const std::string folder_name = std::to_string(id);
  TRY(folder_fd, open_private_dir(root.get(), folder_name.c_str()));
  Fd folder(folder_fd);
  if (unlinkat(folder.get(), file_name.c_str(), 0) != 0 && errno != ENOENT) return fail(system_error());
  const int out_fd =
      openat(folder.get(), file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out_fd < 0) return fail(system_error());
  Fd out(out_fd);
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(out.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(system_error());
    written += static_cast<std::size_t>(n);
  }
  if (fchmod(out.get(), 0400) != 0) return fail(system_error());
  return file_scratch_dir(id) / file_name;
}

}  // namespace

bool is_program_name(std::string_view name) {
  const std::string extension = store::file_extension_lower(name);
  return !extension.empty() && std::find(PROGRAM_EXTENSIONS.begin(), PROGRAM_EXTENSIONS.end(), extension) !=
                                   PROGRAM_EXTENSIONS.end();
}

bool is_program_content(std::string_view name, std::string_view bytes) {
  // Programs and scripts announce themselves in their first bytes even where
  // the type database is missing.
  if (bytes.starts_with("\x7F"
                        "ELF") ||
      bytes.starts_with("#!"))
    return true;
  const std::string named(name);
  return guessed_program(named.c_str(), bytes) || guessed_program(nullptr, bytes);
}

std::string web_document_type(std::string_view name, std::string_view bytes) {
  const std::string extension = store::file_extension_lower(name);
  for (const auto& [known, shown] : kWebDocumentExtensions)
    if (extension == known) return shown;
  // The desktop picks the program by the type it guesses from the name and
  // the bytes, so a page under another name is a page too.
  const std::string named(name);
  if (const char* shown = web_kind_of_guess(named.c_str(), bytes)) return shown;
  if (const char* shown = web_kind_of_guess(nullptr, bytes)) return shown;
  return "";
}

void set_web_document_viewer(WebDocumentViewer viewer) {
  std::lock_guard held(viewer_lock);
  web_document_viewer() = std::move(viewer);
}

Result<fs::path> open_vfile_with_system(store::Store& store, std::int64_t id) {
  const auto file = store.vfile_get(id);
  if (!file) return fail("No stored file with id " + std::to_string(id) + ".");
  if (is_program_name(file->name)) return fail(std::string(kProgramRefused));
  const auto bytes = store.vfile_data(id);
  if (!bytes) return fail("The file's data is missing.");
  const std::string_view view(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (is_program_content(file->name, view)) return fail(std::string(kProgramRefused));
  TRY(copy, write_read_only_copy(id, tools::sanitize_file_name(file->name), *bytes));
  if (const std::string type = web_document_type(file->name, view); !type.empty()) {
    WebDocumentViewer viewer;
    {
      std::lock_guard held(viewer_lock);
      viewer = web_document_viewer();
    }
    if (!viewer) return fail("Web pages are not opened from the database here. Export it instead.");
    viewer(file->name, type, std::string(view));
    store.vfile_opened(id);
    return copy;
  }
  gchar* address = g_filename_to_uri(copy.c_str(), nullptr, nullptr);
  if (!address) return fail("Could not open the file: the path cannot be written as an address");
  const std::string uri(address);
  g_free(address);
  TRY_VOID(open_with_default_app(uri));
  store.vfile_opened(id);
  return copy;
}

}  // namespace doskel::app
