// Turning a complete "<id>.bin.part" into an installed model: a catalogue
// file must have the catalogue's exact size and SHA-256, a file of an added
// list is judged by its first bytes and its list entry completed or dropped.
// A listening model becomes "<id>.bin"; a voice becomes the folder "<id>",
// unpacked from a .tar.bz2 by our own code (no link, no path outside the
// work folder, bounded in size) or assembled from a single Piper .onnx file
// and its .onnx.json. The Piper voices share one "espeak-ng-data" folder.
//
// All of it blocks: call it from the blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "app/speech/speech_disk.hpp"
#include "base/error.hpp"
#include "core/speech/catalogues.hpp"

namespace doskel::app {

inline constexpr std::string_view kArchiveTooLargeText =
    "Could not save: the archive unpacks to more than this computer should hold.";
inline constexpr std::uint64_t kArchiveMostBytes = 8ULL << 30;
inline constexpr std::uint64_t kArchiveMostMembers = 100000;

// How much an archive may unpack to; tests make it small.
struct ArchiveLimits {
  std::uint64_t most_bytes = kArchiveMostBytes;
  std::uint64_t most_members = kArchiveMostMembers;
};

// Held while the shared "espeak-ng-data" is fetched, moved in or pruned, so
// two voices never fetch it into one part file or delete what another moves.
std::recursive_mutex& shared_espeak_data_lock();

Result<void> finish_speech_download(const SpeechFolder& folder, const core::speech::Entry& entry);
Result<void> install_voice_archive(const SpeechFolder& folder, const core::speech::Entry& entry,
                                   const std::filesystem::path& file, const ArchiveLimits& limits = {});

// Deletes the shared espeak-ng data once no voice folder needs it.
void prune_shared_espeak_data(const SpeechFolder& voices);
bool voice_needs_espeak_data(const std::filesystem::directory_entry& entry, const SpeechFolder& voices);

// The seven metadata props of a Piper voice, as protobuf fields 14 to be
// appended to its ONNX model.
std::string piper_metadata_props(std::string_view language, std::string_view voice, std::uint64_t speakers,
                                 std::uint64_t sample_rate);

}  // namespace doskel::app
