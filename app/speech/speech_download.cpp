/*
 * Fetches a model or voice into its part file and sees it through to being installed and selected.
 * run_speech_download claims the id in the download table, gets an added voice's companion files
 * first, streams the entry with transfer_speech_entry, then hands the part to the finishing step
 * and settles the model in use. The same transfer brings the shared espeak-ng archive, under a
 * lock so that one thread at a time fetches it. The part file carries progress between attempts:
 * its size is the next offset, so bytes are appended only once the server confirms that range.
 */
#include "app/speech/speech_download.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/platform/fetch/http_client.hpp"
#include "app/speech/speech_install.hpp"
#include "app/state/events/speech_events.hpp"
#include "base/files/atomic_file.hpp"
#include "base/text/ascii.hpp"
#include "base/text/hex.hpp"
#include "core/speech/added_lists.hpp"
#include "generated/speech_sources.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using core::speech::Entry;

std::string could_not_download(std::string_view error) {
  return "Could not download the speech model: " + std::string(error);
}

// Reads a whole unsigned number or gives none: one leading plus is accepted, while "*", "12x",
// "-5", a lone "+" and a value too big for 64 bits all give none. A Content-Range total of "*"
// thus reads as an unknown total.
std::optional<std::uint64_t> range_decimal(std::string_view text) {
  text = trim_ascii_space(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Tabs and bytes 32 to 126 pass. The transfer treats a Content-Range that fails this test as not
// sent, so a resume with such a header is refused.
bool printable_header(std::string_view value) {
  for (const char c : value)
    if (c != '\t' && (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126))
      return false;
  return true;
}

std::mutex& espeak_entry_lock() {
  static std::mutex lock;
  return lock;
}
std::optional<Entry>& espeak_entry_override() {
  static std::optional<Entry> entry;
  return entry;
}

}  // namespace

// Tells whether the body starts at 0, continues the part or belongs to a different file. On a
// resumed request a malformed range is an error, while a readable one that disagrees is a
// mismatch, which the transfer may answer with one restart.
Result<DownloadStart> check_download_response(std::uint64_t entry_size, std::uint64_t offset, long status,
                                              std::optional<std::string_view> content_range) {
  // A 200 carries the whole file even when a range was asked for, so the part must be begun anew.
  if (status == 200) return DownloadStart::fresh;
  if (status == 416) return DownloadStart::mismatch;
  if (status != 206) return std::unexpected(could_not_download("HTTP " + std::to_string(status)));
  if (offset == 0) return DownloadStart::fresh;
  const auto not_expected = std::unexpected(Error(std::string(kSpeechNotExpectedText)));
  if (!content_range) return not_expected;
  std::string_view rest = trim_ascii_space(*content_range);
  if (!rest.starts_with("bytes")) return not_expected;
  rest.remove_prefix(5);
  const auto slash = rest.find('/');
  if (slash == std::string_view::npos) return not_expected;
  const auto dash = rest.substr(0, slash).find('-');
  if (dash == std::string_view::npos) return not_expected;
  const auto start = range_decimal(rest.substr(0, dash));
  if (!start) return not_expected;
  const auto total = range_decimal(rest.substr(slash + 1));
  if (*start == offset && entry_size != 0 && (!total || *total == entry_size)) return DownloadStart::resume;
  return DownloadStart::mismatch;
}

Result<PartFile> open_download_part(const SpeechFolder& folder, std::string_view id, bool append) {
  std::error_code error;
  fs::create_directories(folder.path, error);
  if (error) return std::unexpected(Error("Could not save: " + error.message()));
  // Append mode writes after the part's last byte, so it is right only when the part's size is the
  // offset the server confirmed; "wb" empties the file first.
  PartFile file(std::fopen(speech_part_path(folder, id).c_str(), append ? "ab" : "wb"));
  if (!file) return std::unexpected(Error("Could not save: " + std::string(std::strerror(errno))));
  return file;
}

Result<void> transfer_speech_entry(const SpeechFolder& folder, const Entry& entry,
                                   const std::atomic<bool>& cancel, const SpeechProgressSink& progress) {
  // An entry without a size has nothing to check a range against, so its old part is dropped and
  // it starts from 0.
  std::uint64_t offset = entry.size == 0 ? 0 : speech_resume_offset(folder, entry);
  if (entry.size == 0) remove_speech_part(folder, entry.id);
  bool retried = false;
  for (;;) {
    // The head decides what the body is; the body streams into the part.
    std::optional<DownloadStart> start;
    std::optional<std::string> failure;
    PartFile part;
    // The counts run from the start of the file, not of this request: with 1,000,000 bytes already
    // in the part, `done` begins there and compares directly with `total` and `cap`.
    std::uint64_t done = offset, reported = offset, total = entry.size, cap = kSpeechSizeCap;
    bool over_cap = false, mismatch = false;
    auto begin = [&](long status, const std::vector<std::pair<std::string, std::string>>& headers,
                     std::optional<std::uint64_t> announced) -> bool {
      std::optional<std::string> range = http::header_value(headers, "content-range");
      if (range && !printable_header(*range)) range.reset();
      auto checked = check_download_response(entry.size, offset, status, range);
      if (!checked) {
        failure = checked.error().message;
        return false;
      }
      start = *checked;
      if (*checked == DownloadStart::mismatch) {
        mismatch = true;
        return false;
      }
      // The whole file is coming, so the old part's bytes no longer count towards `done`.
      if (*checked == DownloadStart::fresh) offset = 0;
      done = reported = offset;
      // Without a size in the entry the announced length becomes the total, 0 standing for
      // unknown. One above the cap is refused before the part is opened.
      if (entry.size == 0) {
        total = announced.value_or(0);
        if (total > kSpeechSizeCap) {
          failure = std::string(kSpeechTooLargeText);
          return false;
        }
      } else {
        cap = entry.size;
      }
      auto opened = open_download_part(folder, entry.id, *checked == DownloadStart::resume);
      if (!opened) {
        failure = opened.error().message;
        return false;
      }
      part = std::move(*opened);
      if (progress) progress(done, total);
      return true;
    };

    http::Request request;
    request.url = entry.url;
    request.timeout_seconds = 0;
    if (offset != 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(offset) + "-");
    // The head is judged once, with the length the answer announces.
    std::vector<std::pair<std::string, std::string>> head_headers;
    long head_status = 0;
    request.on_head = [&](long status, const std::vector<std::pair<std::string, std::string>>& headers) {
      head_status = status;
      head_headers = headers;
      return true;
    };
    bool begun = false;
    // Returning false stops the transfer; the reason is left in `failure`, `mismatch` or
    // `over_cap` for the code after the send.
    request.on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t> announced) {
      if (!begun) {
        begun = true;
        if (!begin(head_status, head_headers, announced)) return false;
      }
      if (cancel.load()) {
        failure = std::string(kSpeechCancelledText);
        return false;
      }
      done += chunk.size();
      // The chunk is counted before it is written, so the part does not outgrow the cap: with a
      // cap of 5000 and 4900 bytes written, a 200-byte chunk makes 5100 and is dropped.
      if (done > cap) {
        over_cap = true;
        return false;
      }
      if (std::fwrite(chunk.data(), 1, chunk.size(), part.get()) != chunk.size()) {
        failure = "Could not save: " + std::string(std::strerror(errno));
        return false;
      }
      // After a report at 1,000,000 the next one comes with the first chunk that brings the count
      // to 1,262,144 or more.
      if (done - reported >= kSpeechProgressStep) {
        reported = done;
        if (progress) progress(done, total);
      }
      return true;
    };
    auto answer = http::send(request);
    // What the callbacks found is looked at before the answer's own error, so a stop they asked
    // for is told in their words.
    if (over_cap) {
      part.reset();
      remove_speech_part(folder, entry.id);
      return std::unexpected(
          Error(std::string(entry.size != 0 ? kSpeechNotExpectedText : kSpeechTooLargeText)));
    }
    if (answer && !begun && !mismatch && !failure) {
      // No body chunk came (an error status, or an empty body): judge the
      // head now.
      std::optional<std::uint64_t> announced;
      if (auto length = http::header_value(answer->headers, "content-length"))
        announced = range_decimal(*length);
      begin(answer->status, answer->headers, announced);
    }
    // A restart helps only when a range was asked for. A mismatch on a request from 0 would just
    // repeat, so it ends the download.
    if (mismatch) {
      if (!retried && offset != 0) {
        retried = true;
        remove_speech_part(folder, entry.id);
        offset = 0;
        continue;
      }
      return std::unexpected(Error(std::string(kSpeechNotExpectedText)));
    }
    if (failure) return std::unexpected(Error(*failure));
    if (!answer) return std::unexpected(Error(could_not_download(answer.error().message)));
    // stdio holds written bytes back, so a full disk may show only at this flush; the closer
    // ignores what fclose returns.
    if (part && std::fflush(part.get()) != 0)
      return std::unexpected(Error("Could not save: " + std::string(std::strerror(errno))));
    part.reset();
    if (progress) progress(done, total);
    // The part is kept here, so the next attempt at an entry of known size can resume at `done`.
    // With a total of 0 there is no length to compare.
    if (total != 0 && done != total)
      return std::unexpected(Error(could_not_download("the connection ended after " + std::to_string(done) +
                                                      " of " + std::to_string(total) + " bytes")));
    return {};
  }
}

const Entry& espeak_data_entry() {
  static const Entry builtin{
      .id = "espeak-ng-data",
      .name = "espeak-ng-data",
      .size = 7252012,
      .url = DOSKEL_ESPEAK_DATA_URL,
      .sha256 = DOSKEL_ESPEAK_DATA_SHA256,
      .license = "GPL-3.0",
  };
  std::lock_guard hold(espeak_entry_lock());
  if (espeak_entry_override()) return *espeak_entry_override();
  return builtin;
}

void set_espeak_data_entry_for_tests(std::optional<Entry> entry) {
  std::lock_guard hold(espeak_entry_lock());
  espeak_entry_override() = std::move(entry);
}

// A null `entry` asks for the shared data alone.
Result<void> download_speech_file(const SpeechFolder& voices, const Entry* entry,
                                  const std::atomic<bool>& cancel) {
  {
    // Two voice downloads would otherwise fetch into one part file at once,
    // and an install could delete the data another is moving.
    std::lock_guard hold(shared_espeak_data_lock());
    const fs::path data = voices.path / "espeak-ng-data";
    std::error_code error;
    if (!fs::is_regular_file(data / "phontab", error)) {
      const Entry espeak = espeak_data_entry();
      // A build that was given no digest for the archive could check none:
      // it is not even fetched.
      if (espeak.sha256.size() != 64 ||
          !std::all_of(espeak.sha256.begin(), espeak.sha256.end(), is_hex_digit))
        return std::unexpected(Error(std::string(kSpeechNotExpectedText)));
      // Leftovers go first because the install renames an unpacked folder to this name, and a
      // rename onto a folder that still holds files fails.
      fs::remove_all(data, error);
      if (auto fetched = transfer_speech_entry(voices, espeak, cancel, nullptr); !fetched) return fetched;
      if (auto finished = finish_speech_download(voices, espeak); !finished) return finished;
    }
  }
  if (!entry) return {};
  const std::string& url = entry->url;
  // The query or fragment must stay behind the new ending: "a.onnx?x=1" is split into "a.onnx" and
  // "?x=1" and asked for as "a.onnx.json?x=1".
  const auto cut = url.find_first_of("?#");
  const std::string base = url.substr(0, cut);
  const std::string remainder = cut == std::string::npos ? "" : url.substr(cut);
  std::error_code error;
  if (!ascii_lower(base).ends_with(".onnx") ||
      fs::is_regular_file(voices.path / (entry->id + ".onnx.json"), error))
    return {};
  http::Request request;
  request.url = base + ".json" + remainder;
  request.timeout_seconds = 0;
  // Read only as far as the limit: a site could send without end.
  std::string body;
  bool too_long = false;
  // A body of exactly 4,194,304 bytes still passes; the chunk that would exceed it is not
  // appended.
  request.on_chunk = [&](std::string_view chunk, std::optional<std::uint64_t>) {
    too_long = body.size() + chunk.size() > kOnnxJsonMostBytes;
    if (!too_long) body.append(chunk);
    return !too_long;
  };
  auto answer = http::send(request);
  if (too_long) return std::unexpected(Error(std::string(kOnnxJsonMissingText)));
  if (!answer) return std::unexpected(Error(could_not_download(answer.error().message)));
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(Error(std::string(kOnnxJsonMissingText)));
  fs::create_directories(voices.path, error);
  if (error) return std::unexpected(Error("Could not save: " + error.message()));
  // Written whole or not at all, since the mere presence of this file stops a later fetch and
  // makes the install treat the voice as a single model.
  if (auto written = write_file_atomically(voices.path / (entry->id + ".onnx.json"), body, 0644); !written)
    return std::unexpected(Error("Could not save: " + written.error().message));
  return {};
}

void emit_speech_progress(std::string_view id, std::string_view name, bool offer, std::uint64_t done,
                          std::uint64_t total) {
  (void)emit_speech_progress_event(id, done, total);
  if (offer) (void)emit_speech_offer(name, done, total);
}

Result<void> spawn_finish_speech_download(const SpeechFolder& folder, const Entry& entry) {
  return finish_speech_download(folder, entry);
}

// The id in the settings stays when that model is still installed; otherwise the new id replaces
// it. For a listening model the settings are saved only on a change: with "a" installed and in
// use, downloading "b" writes nothing.
Result<void> select_after_download(AppState& state, const SpeechFolder& speech, const SpeechFolder& voices,
                                   std::string_view id) {
  if (is_voice_id(voices, id))
    return set_voice_model(state, current_installed_or(voices, current_voice_model(state), id));
  const auto current = current_speech_model(state);
  std::string choice = current_installed_or(speech, current, id);
  if (current != choice) return set_speech_model(state, std::move(choice));
  return {};
}

Result<void> run_speech_download(AppState& state, const SpeechFolder& speech, const SpeechFolder& voices,
                                 const Entry& entry, bool offer) {
  auto flag = speech_download_flags().enter(entry.id);
  if (!flag) return std::unexpected(Error(std::string(kSpeechBusyText)));
  const SpeechFolder& folder = is_voice_id(voices, entry.id) ? voices : speech;
  // The steps run inside a lambda so that each early return still reaches the removal of the flag
  // below; a flag left behind would keep the id busy.
  auto outcome = [&]() -> Result<void> {
    if (&folder == &voices) {
      bool added = false;
      // An added voice may be a bare .onnx model, whose finishing step needs the .onnx.json
      // already on disk, so the companion files come before the voice itself.
      for (const auto& item : core::read_speech_added_list(voices)) added = added || item.id == entry.id;
      if (added)
        if (auto fetched = download_speech_file(voices, &entry, **flag); !fetched) return fetched;
    }
    auto sink = [&](std::uint64_t done, std::uint64_t total) {
      emit_speech_progress(entry.id, entry.name, offer, done, total);
    };
    if (auto moved = transfer_speech_entry(folder, entry, **flag, sink); !moved) return moved;
    return spawn_finish_speech_download(folder, entry);
  }();
  // The id leaves the table before the finished event, so a listener that then asks for the
  // downloads no longer finds it. The event is sent after a failure too.
  speech_download_flags().remove(entry.id);
  // A settings file that cannot be saved becomes the outcome here, although the model itself stays
  // installed.
  if (outcome) outcome = select_after_download(state, speech, voices, entry.id);
  (void)emit_speech_finished(entry.id);
  return outcome;
}

}  // namespace doskel::app
