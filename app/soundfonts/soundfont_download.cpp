/*
 * Downloads one font at a time per id and installs it. The id is claimed in the shared flag table,
 * the body is streamed into a part file while its header, size and digest are checked, and the
 * import step then turns that file into the installed font. Whatever the outcome, the part file is
 * removed and the id released before the result is judged. For an added font the list then learns
 * the installed size.
 */
#include "app/soundfonts/soundfont_download.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "app/platform/fetch/http_client.hpp"
#include "app/soundfonts/soundfont_import.hpp"
#include "app/speech/speech_download.hpp"
#include "base/sha256.hpp"
#include "base/text/ascii.hpp"
#include "core/speech/added_lists.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using core::soundfonts::Entry;

inline constexpr std::string_view kSoundFontNotExpectedText =
    "The downloaded file is not the one expected; it may have changed at its source.";

Error could_not_download_soundfont(std::string_view reason) {
  return Error("Could not download the SoundFont: " + std::string(reason));
}

struct Expectation {
  std::uint64_t size = 0;
  std::string sha256;
};

// Streams the body into the part file; `done` is what arrived.
Result<std::uint64_t> stream_soundfont(const SoundFontFolder& folder, const Entry& entry,
                                       const std::optional<Expectation>& expected,
                                       const std::atomic<bool>& cancel, const SoundFontProgress& progress,
                                       bool& part_opened) {
  // Set by the callbacks before they return false. It is tested ahead of the client's own answer,
  // so the person sees the real reason and not a general transfer error.
  std::optional<Error> failure;
  PartFile part;
  std::optional<std::uint64_t> total;
  std::uint64_t done = 0, reported = 0;
  std::string header;
  Sha256Stream digest;
  const fs::path part_path = soundfont_part_path(folder, entry.id);

  auto begin = [&](std::optional<std::uint64_t> announced) -> bool {
    total = announced;
    // Without an announced length, the catalogue's size serves as the total for progress.
    if (!total && expected) total = expected->size;
    if (total && *total > kSoundFontSizeCap) {
      failure = Error(std::string(kSoundFontTooLargeText));
      return false;
    }
    std::error_code error;
    fs::create_directories(folder.path, error);
    if (error) {
      failure = Error("Could not save: " + error.message());
      return false;
    }
    part.reset(std::fopen(part_path.c_str(), "wb"));
    if (!part) {
      failure = Error("Could not save: " + std::string(std::strerror(errno)));
      return false;
    }
    // Tells the caller that a part file now exists and must be removed, even when this function
    // ends in an error.
    part_opened = true;
    if (progress) progress(entry.id, 0, total);
    return true;
  };

  http::Request request;
  request.url = *entry.url;
  request.timeout_seconds = 0;
  bool begun = false;
  request.on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> announced) {
    if (!begun) {
      begun = true;
      if (!begin(announced)) return false;
    }
    if (cancel.load()) {
      failure = Error("Download cancelled.");
      return false;
    }
    // The first 12 bytes may be spread over several chunks: after chunks of 5 and 20 bytes, 5 and
    // then 7 are gathered and the test runs once. A ZIP header passes too, since the import
    // unpacks it. A body under 12 bytes is left for the import to judge.
    if (header.size() < 12) {
      header.append(chunk.substr(0, 12 - header.size()));
      if (header.size() == 12 &&
          sniff_soundfont_header(header.data(), header.size()) == SoundFontFileKind::other) {
        failure = Error(std::string(kNotASoundFontText));
        return false;
      }
    }
    done += chunk.size();
    // Counts what really arrives, as the announced length may be missing or too small. Exactly
    // 2147483648 bytes pass; one more fails.
    if (done > kSoundFontSizeCap) {
      failure = Error(std::string(kSoundFontTooLargeText));
      return false;
    }
    digest.update(chunk);
    if (std::fwrite(chunk.data(), 1, chunk.size(), part.get()) != chunk.size()) {
      failure = Error("Could not save: " + std::string(std::strerror(errno)));
      return false;
    }
    // Reports fall on chunk ends: with chunks of 100000 bytes the first comes at 300000 and the
    // next at 600000.
    if (done - reported >= kSoundFontProgressStep) {
      reported = done;
      if (progress) progress(entry.id, done, total);
    }
    return true;
  };
  auto answer = http::send(request);
  if (failure) return std::unexpected(*failure);
  if (!answer) return std::unexpected(could_not_download_soundfont(answer.error().message));
  if (answer->status >= 400)
    return std::unexpected(could_not_download_soundfont(http::status_text(answer->status)));
  if (!begun) {
    // An empty body: no chunk came, so the head is judged now.
    std::optional<std::uint64_t> announced;
    if (auto length = http::header_value(answer->headers, "content-length")) {
      std::uint64_t value = 0;
      // A length counts as known just when the whole header value is a number.
      const auto [end, error] = std::from_chars(length->data(), length->data() + length->size(), value);
      if (error == std::errc() && end == length->data() + length->size()) announced = value;
    }
    if (!begin(announced)) return std::unexpected(*failure);
  }
  // The buffered bytes must reach the file before the import opens it by path, and a full disk may
  // show up only here. The handle is released to fclose so that it is not closed twice.
  if (std::fflush(part.get()) != 0 || std::fclose(part.release()) != 0)
    return std::unexpected(Error("Could not save: " + std::string(std::strerror(errno))));
  if (progress) progress(entry.id, done, total);
  // Hex digits are compared without regard to case.
  if (expected && (done != expected->size || ascii_lower(digest.hex()) != ascii_lower(expected->sha256)))
    return std::unexpected(Error(std::string(kSoundFontNotExpectedText)));
  return done;
}

}  // namespace

fs::path soundfont_part_path(const SoundFontFolder& folder, std::string_view id) {
  return folder.path / (std::string(id) + ".part");
}

Result<nlohmann::ordered_json> soundfont_download(AppState& state, const SoundFontFolder& folder,
                                                  std::string_view id, const SoundFontProgress& progress) {
  auto found = require_soundfont(folder, id);
  if (!found) return std::unexpected(found.error());
  const Entry& entry = found->entry;
  if (!entry.url) return std::unexpected(Error("This SoundFont has no download link."));
  auto flag = soundfont_download_flags().enter(entry.id);
  if (!flag) return std::unexpected(Error("This SoundFont is already downloading."));

  // Stays empty for an added font and for a catalogue entry without a digest; such a download is
  // held to the header test and the size limit alone.
  std::optional<Expectation> expected;
  if (found->kind == SoundFontKind::curated && entry.sha256)
    expected = Expectation{entry.size, *entry.sha256};
  bool part_opened = false;
  // Gathers the outcome of both steps in one value, so that no failure can skip the clean-up
  // below.
  auto installed = [&]() -> Result<std::uint64_t> {
    auto streamed = stream_soundfont(folder, entry, expected, **flag, progress, part_opened);
    if (!streamed) return std::unexpected(streamed.error());
    return import_soundfont_file(folder, soundfont_part_path(folder, entry.id), entry.id);
  }();
  if (part_opened) {
    std::error_code ignored;
    fs::remove(soundfont_part_path(folder, entry.id), ignored);
  }
  // Released after the part file is gone: a new download of this id, which writes to the same
  // path, cannot lose its file to this clean-up. It also keeps the id out of the "downloading"
  // list returned below.
  soundfont_download_flags().remove(entry.id);
  if (!installed) return std::unexpected(installed.error());

  if (found->kind == SoundFontKind::added) {
    auto saved = core::change_soundfont_added_list(folder.path, [&](std::vector<Entry>& list) {
      for (Entry& e : list)
        if (e.id == entry.id) {
          // The size of the installed font, which for a ZIP archive is that of the member taken
          // out, not of the archive.
          e.size = *installed;
          break;
        }
      return true;
    });
    if (!saved) return std::unexpected(saved.error());
  }
  return soundfont_list_view(state, folder);
}

// The running download reads the flag as a chunk arrives, so it stops at the next chunk and not at
// once.
void soundfont_cancel(std::string_view id) { soundfont_download_flags().cancel(std::string(id)); }

}  // namespace doskel::app
