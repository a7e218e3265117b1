// Bringing a listening model or a voice from its entry's address into
// "<id>.bin.part" of its folder: resumed from the part's size where the
// server agrees on the range, cut off at the entry's size (or 4 GiB when it
// has none), reported as progress, then handed to the finishing step
// (speech_install.hpp), which checks and installs it.
//
// All of it blocks: call it from a worker or the blocking pool.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/speech/speech_disk.hpp"
#include "base/error.hpp"
#include "core/speech/catalogues.hpp"

namespace doskel::app {

inline constexpr std::string_view kSpeechNotExpectedText =
    "The downloaded file is not the one expected; it may have changed at its source.";
inline constexpr std::string_view kSpeechTooLargeText = "This speech model is larger than 4 GB.";
inline constexpr std::string_view kSpeechCancelledText = "Download cancelled.";
inline constexpr std::string_view kSpeechBusyText = "This speech model is already downloading.";
inline constexpr std::string_view kOnnxJsonMissingText =
    "The voice's .onnx.json file must be next to its .onnx file.";
inline constexpr std::uint64_t kSpeechSizeCap = 4294967296ULL;
// The most a voice's .onnx.json fetched beside its .onnx may hold.
inline constexpr std::size_t kOnnxJsonMostBytes = 4194304;
// Progress is told at most once per this many bytes (plus first and last).
inline constexpr std::uint64_t kSpeechProgressStep = 262144;

enum class DownloadStart { fresh, resume, mismatch };

// How an answer to a (possibly ranged) request is taken; `content_range` is
// the header's value when it was sent and printable.
Result<DownloadStart> check_download_response(std::uint64_t entry_size, std::uint64_t offset, long status,
                                              std::optional<std::string_view> content_range);

struct PartFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using PartFile = std::unique_ptr<std::FILE, PartFileCloser>;

// Makes the folder and opens "<id>.bin.part" for appending or anew.
// Errors: "Could not save: <error>".
Result<PartFile> open_download_part(const SpeechFolder& folder, std::string_view id, bool append);

// Told `done` and `total` (0 when unknown) at the start, every 262,144
// bytes and at the end of the body.
using SpeechProgressSink = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The entry's address into its part file, with the one restart from zero a
// changed file at the source is given. A cancel keeps the part.
Result<void> transfer_speech_entry(const SpeechFolder& folder, const core::speech::Entry& entry,
                                   const std::atomic<bool>& cancel, const SpeechProgressSink& progress);

// The Piper voices' shared espeak-ng data, an archive fetched once.
const core::speech::Entry& espeak_data_entry();
// Where it is fetched from; tests point it at their own server.
void set_espeak_data_entry_for_tests(std::optional<core::speech::Entry> entry);

// Makes sure the shared espeak-ng data is present, then, for a voice file
// whose address ends in ".onnx", fetches its ".onnx.json" beside it.
Result<void> download_speech_file(const SpeechFolder& voices, const core::speech::Entry* entry,
                                  const std::atomic<bool>& cancel);

// "speech://progress" and, for the offer's download, "speech://offer".
void emit_speech_progress(std::string_view id, std::string_view name, bool offer, std::uint64_t done,
                          std::uint64_t total);

// Checks and installs the complete part file (speech_install.hpp).
Result<void> spawn_finish_speech_download(const SpeechFolder& folder, const core::speech::Entry& entry);

// The first model of each kind downloaded becomes the one in use; a working
// choice stays.
Result<void> select_after_download(AppState& state, const SpeechFolder& speech, const SpeechFolder& voices,
                                   std::string_view id);

// One whole download of the entry, with events; refuses an id already
// downloading. `speech` and `voices` are the folders in use.
Result<void> run_speech_download(AppState& state, const SpeechFolder& speech, const SpeechFolder& voices,
                                 const core::speech::Entry& entry, bool offer);

}  // namespace doskel::app
