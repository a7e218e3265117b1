/*
 * Turns files and links into added fonts. A picked file is sniffed, copied or unpacked to a
 * temporary file, renamed into place and then put on the added list; a link is parsed, checked and
 * listed without any download. The download code calls the same import step for its finished part
 * file. Paths are made from ids, so the id is checked before the disk is touched.
 */
#include "app/soundfonts/soundfont_import.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include "base/text/ascii.hpp"
#include "base/text/percent.hpp"
#include "base/text/utf8.hpp"
#include "base/try.hpp"
#include "core/archive/zip_reader.hpp"
#include "core/soundfont/builtin_soundfont.hpp"
#include "core/speech/added_lists.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using core::soundfonts::Entry;

// Call it straight after the failing call, before anything else can change errno.
std::string system_error_text() { return std::strerror(errno); }

Error could_not_save(const std::string& error) { return Error("Could not save: " + error); }

// Closes the descriptor on every way out of a scope. Code that closes it by hand must set fd to
// -1, or the destructor would close that number again.
struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// Writes all of `length` bytes; false on a write error (errno set).
bool write_all_bytes(int fd, const char* data, std::size_t length) {
  // A write may take fewer bytes than asked, so the rest is tried again; an interrupted write is
  // simply repeated.
  while (length > 0) {
    const ssize_t wrote = ::write(fd, data, length);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    data += wrote;
    length -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// The whole source into a new file, its holes kept as holes, so a large
// sparse file costs no disk to copy. The byte count, or the system's text.
Result<std::uint64_t> copy_soundfont_source(const fs::path& source, const fs::path& target) {
  FdCloser in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
  if (in.fd < 0) return std::unexpected(could_not_save(system_error_text()));
  struct stat info {};
  if (::fstat(in.fd, &info) != 0) return std::unexpected(could_not_save(system_error_text()));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kSoundFontSizeCap) return size;  // refused by the caller before anything is written
  FdCloser out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (out.fd < 0) return std::unexpected(could_not_save(system_error_text()));
  std::string buffer(1 << 16, '\0');
  off_t at = 0;
  const auto end = static_cast<off_t>(size);
  // Each turn finds the next stretch of data and copies it up to the following hole. With data in
  // the first 64 KiB, a hole up to 1 GiB and data after it, the first turn copies 0 to 65536 and
  // the second starts at 1 GiB in both files, leaving the gap unwritten.
  while (at < end) {
    off_t data = ::lseek(in.fd, at, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // only a hole is left
      data = at;                  // no hole support: copy everything
    }
    off_t hole = ::lseek(in.fd, data, SEEK_HOLE);
    // Without an answer, the rest of the file is treated as data.
    if (hole < 0) hole = end;
    // Looking for the hole moved the read position to the hole, so the source must be set back to
    // the start of the data. The target moves to the same offset, which is what makes the hole
    // there.
    if (::lseek(in.fd, data, SEEK_SET) < 0 || ::lseek(out.fd, data, SEEK_SET) < 0)
      return std::unexpected(could_not_save(system_error_text()));
    for (off_t left = hole - data; left > 0;) {
      const ssize_t got =
          ::read(in.fd, buffer.data(), std::min<off_t>(left, static_cast<off_t>(buffer.size())));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return std::unexpected(could_not_save(system_error_text()));
      if (got == 0) break;
      if (!write_all_bytes(out.fd, buffer.data(), static_cast<std::size_t>(got)))
        return std::unexpected(could_not_save(system_error_text()));
      left -= got;
    }
    at = hole;
  }
  // Seeking does not lengthen a file, so a hole at the end would be lost without setting the full
  // length here.
  if (::ftruncate(out.fd, end) != 0) return std::unexpected(could_not_save(system_error_text()));
  // Closing can report a write error that came late, so its result counts. The descriptor is
  // marked as closed on both paths.
  if (::close(out.fd) != 0) {
    out.fd = -1;
    return std::unexpected(could_not_save(system_error_text()));
  }
  out.fd = -1;
  return size;
}

// The first member that is a SoundFont, written to `target`.
Result<std::uint64_t> take_soundfont_from_zip(const fs::path& source, const fs::path& target) {
  const int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(Error("Could not read the file: " + system_error_text()));
  // From here the descriptor belongs to the reader; it is closed by hand only when opening the
  // archive fails.
  auto reader = core::archive::ZipReader::open_descriptor(fd);
  if (!reader) {
    ::close(fd);
    return std::unexpected(Error(std::string(kNotASoundFontText)));
  }
  for (std::uint64_t index = 0; index < reader->entry_count(); ++index) {
    auto opened = reader->open_entry(index);
    if (!opened) return std::unexpected(opened.error());
    auto member = reader->entry(index);
    if (!member) return std::unexpected(member.error());
    if (member->directory || member->symlink) continue;
    const std::string lower = ascii_lower(member->name);
    if (!lower.ends_with(".sf2") && !lower.ends_with(".sf3") && !lower.ends_with(".dls")) continue;
    // The declared size allows an early refusal before anything is unpacked. The copy below still
    // counts the real bytes.
    if (member->declared_size > kSoundFontSizeCap)
      return std::unexpected(Error(std::string(kSoundFontTooLargeText)));
    std::string head;
    // A read may return fewer bytes than asked, so the header is gathered until 12 are there.
    while (head.size() < 12) {
      auto got = opened->read(12 - head.size());
      if (!got || got->empty()) return std::unexpected(Error(std::string(kNotASoundFontText)));
      head += *got;
    }
    // The extension only picks candidates. A member with a fitting name but another header is
    // passed over and the search goes on.
    if (sniff_soundfont_header(head.data(), head.size()) != SoundFontFileKind::soundfont) continue;
    FdCloser out{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
    if (out.fd < 0) return std::unexpected(could_not_save(system_error_text()));
    // These 12 bytes are already taken from the member's stream, so they are written first and the
    // loop continues after them.
    if (!write_all_bytes(out.fd, head.data(), head.size()))
      return std::unexpected(could_not_save(system_error_text()));
    // With 12 bytes counted, up to 2147483637 more are read. The count can thus reach 2147483649,
    // one over the limit, which the caller refuses.
    std::uint64_t count = head.size();
    // One byte past the limit is enough to know the font is too large.
    for (std::uint64_t left = kSoundFontSizeCap + 1 - count; left > 0;) {
      auto got = opened->read(std::min<std::uint64_t>(left, 1 << 16));
      if (!got) return std::unexpected(could_not_save(got.error().message));
      if (got->empty()) break;
      if (!write_all_bytes(out.fd, got->data(), got->size()))
        return std::unexpected(could_not_save(system_error_text()));
      count += got->size();
      left -= got->size();
    }
    const int closing = ::close(out.fd);
    out.fd = -1;
    if (closing != 0) return std::unexpected(could_not_save(system_error_text()));
    return count;
  }
  return std::unexpected(Error(std::string(kNoSoundFontInZipText)));
}

struct CurlUrlFree {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// A part the address lacks gives an empty text. The value is allocated by libcurl, so it is copied
// and then given back with curl_free.
std::string curl_url_part(CURLU* url, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return {};
  std::string text(value);
  curl_free(value);
  return text;
}

}  // namespace

// A ZIP archive is known by 4 bytes, while a SoundFont needs the full 12: "RIFF", 4 bytes of
// length that are not looked at, and the form name.
SoundFontFileKind sniff_soundfont_header(const char* bytes, std::size_t length) {
  if (length < 4) return SoundFontFileKind::other;
  const std::string_view head(bytes, std::min<std::size_t>(length, 12));
  if (head.starts_with(std::string_view("PK\x03\x04", 4))) return SoundFontFileKind::zip;
  if (head.size() == 12 && head.starts_with("RIFF") && (head.substr(8) == "sfbk" || head.substr(8) == "DLS "))
    return SoundFontFileKind::soundfont;
  return SoundFontFileKind::other;
}

// "/fonts/My_Piano%20v1.2.sf2?dl=1" is cut to "My_Piano%20v1.2", decoded to "My_Piano v1.2" and
// ends as "My Piano v1 2". Decoding comes after the cuts, so an encoded "?" or "/" stays part of
// the name.
std::string soundfont_name_from_path(std::string_view path) {
  while (path.ends_with('/')) path.remove_suffix(1);
  if (const auto slash = path.find_last_of("/\\"); slash != std::string_view::npos)
    path.remove_prefix(slash + 1);
  if (const auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  if (const auto dot = path.rfind('.'); dot != std::string_view::npos) path = path.substr(0, dot);
  // Percent-decoding can yield bytes that are not valid UTF-8, hence the lossy conversion before
  // the text is trimmed and shortened.
  std::string name = utf8_lossy(percent_decode(path));
  for (char& c : name)
    if (c == '_' || c == '.') c = ' ';
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return "SoundFont";
  return std::string(utf8_prefix(trimmed, 80));
}

Result<std::uint64_t> import_soundfont_file(const SoundFontFolder& folder, const fs::path& source,
                                            std::string_view id) {
  // The id becomes part of file names below, so it is checked first. The built-in font has no file
  // to replace.
  if (!valid_soundfont_id(id) || id == core::kBuiltinSoundFontId)
    return std::unexpected(Error("Not a name a SoundFont can have."));
  char head[12];
  std::size_t got = 0;
  {
    FdCloser in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return std::unexpected(Error("Could not read the file: " + system_error_text()));
    ssize_t read_now = 0;
    do read_now = ::read(in.fd, head, sizeof head);
    while (read_now < 0 && errno == EINTR);
    if (read_now < 0) return std::unexpected(Error("Could not read the file: " + system_error_text()));
    got = static_cast<std::size_t>(read_now);
  }
  std::error_code error;
  fs::create_directories(folder.path, error);
  if (error) return std::unexpected(could_not_save(error.message()));
  // Lies in the same folder as the final file, so the rename stays within one file system and
  // replaces an older font in one step. A reader does not meet a half-written font.
  const fs::path temporary = folder.path / (std::string(id) + ".tmp");
  // Starts as the error for an unknown kind, which is returned before a temporary file is made.
  Result<std::uint64_t> count = std::unexpected(Error(std::string(kNotASoundFontText)));
  switch (sniff_soundfont_header(head, got)) {
    case SoundFontFileKind::other:
      return count;
    case SoundFontFileKind::soundfont:
      count = copy_soundfont_source(source, temporary);
      break;
    case SoundFontFileKind::zip:
      count = take_soundfont_from_zip(source, temporary);
      break;
  }
  // Covers both ways: the plain copy returns an oversized length without writing, and the
  // unpacking stops one byte past the limit.
  if (count && *count > kSoundFontSizeCap)
    count = std::unexpected(Error(std::string(kSoundFontTooLargeText)));
  if (count) {
    fs::rename(temporary, soundfont_file_path(folder, id), error);
    if (error) count = std::unexpected(could_not_save(error.message()));
  }
  // The one clean-up for a failed copy, unpacking, size test or rename.
  if (!count) remove_quietly(temporary);
  return count;
}

Result<nlohmann::ordered_json> soundfont_add_file(const AppState& state, const SoundFontFolder& folder,
                                                  const FileDialogHooks& dialogs) {
  TRY(picked,
      pick_open_path(dialogs, "Add a SoundFont", FileFilter{"SoundFont", {"sf2", "sf3", "dls", "zip"}}));
  if (!picked) return nlohmann::ordered_json(nullptr);
  const std::string id = core::new_added_id();
  // The import comes before the list entry, so a file that is refused leaves no entry behind.
  TRY(size, import_soundfont_file(folder, *picked, id));
  Entry entry{.id = id, .name = soundfont_name_from_path(path_display(*picked)), .size = size};
  auto saved = core::change_soundfont_added_list(folder.path, [&](std::vector<Entry>& list) {
    list.push_back(entry);
    return true;
  });
  if (!saved) {
    // The font would otherwise stay on disk under an id no list names.
    remove_quietly(soundfont_file_path(folder, id));
    return std::unexpected(saved.error());
  }
  return soundfont_list_view(state, folder);
}

Result<nlohmann::ordered_json> soundfont_add_url(const AppState& state, const SoundFontFolder& folder,
                                                 std::string_view url, std::optional<std::string_view> name) {
  const std::string link(trim_unicode_space(url));
  std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
  if (!parsed) return std::unexpected(Error("Not a valid address: " + link));
  // The flag lets libcurl parse schemes it does not support itself, so such an address gets the
  // message about http and https below. A text without a scheme fails here.
  if (link.empty() ||
      curl_url_set(parsed.get(), CURLUPART_URL, link.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
    return std::unexpected(Error("Not a valid address: " + link));
  const std::string scheme = ascii_lower(curl_url_part(parsed.get(), CURLUPART_SCHEME));
  if (scheme != "http" && scheme != "https")
    return std::unexpected(Error("Only http and https addresses can be opened."));
  const std::string host = ascii_lower(curl_url_part(parsed.get(), CURLUPART_HOST));
  const std::string path = curl_url_part(parsed.get(), CURLUPART_PATH);

  // A name that is missing or just spaces counts as not given, and the name is then made from the
  // link's path.
  std::string given = name ? std::string(trim_unicode_space(*name)) : std::string();
  // The size is not known yet; the download fills it in once the font is installed.
  Entry entry{.id = core::new_added_id(),
              .name = given.empty() ? soundfont_name_from_path(path) : std::string(utf8_prefix(given, 80)),
              .url = link,
              .homepage = scheme + "://" + host};
  std::optional<std::string> listed;
  // The search and the addition happen in one change of the list. A link already listed, compared
  // as exact text after trimming, changes nothing: its id is returned and the new entry, with any
  // name given, is dropped.
  auto saved = core::change_soundfont_added_list(folder.path, [&](std::vector<Entry>& list) {
    for (const Entry& e : list)
      if (e.url == link) {
        listed = e.id;
        return false;
      }
    list.push_back(entry);
    return true;
  });
  if (!saved) return std::unexpected(saved.error());
  return nlohmann::ordered_json::array({soundfont_list_view(state, folder), listed.value_or(entry.id)});
}

}  // namespace doskel::app
