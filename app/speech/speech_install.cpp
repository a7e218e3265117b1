/*
 * Turns a complete part file into an installed model or voice. finish_speech_download picks the
 * check: a catalogue entry must match its size and digest, an added one is judged by its content
 * and has its size and languages written back to the added list. Both then pass through
 * install_voice_archive, which renames a listening model into place, unpacks a voice archive or
 * builds a folder around a single Piper model. Voices are prepared in an ".unpacking" folder and
 * renamed last, so a half-made one does not stand under its id. Piper voices share one
 * espeak-ng-data folder, guarded by a recursive lock.
 */
#include "app/speech/speech_install.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/speech/speech_download.hpp"
#include "app/speech/voice_lists.hpp"
#include "base/sha256.hpp"
#include "base/text/ascii.hpp"
#include "core/speech/added_lists.hpp"

namespace doskel::app {
namespace {
namespace fs = std::filesystem;
using core::speech::Entry;

constexpr std::size_t kInstallHashBlock = 262144;
constexpr std::string_view kNotPiperVoiceText =
    "This file is not a Piper voice: use a voice's .onnx file (with its .onnx.json) or a sherpa-onnx "
    "vits-piper-….tar.bz2 archive.";
constexpr std::string_view kNotWhisperText = "This file is not a Whisper model (a whisper.cpp .bin file).";
constexpr std::string_view kNotPiperJsonText = "The voice's .onnx.json file is not one of a Piper voice.";

Error install_save_error(const std::string& text) { return Error("Could not save: " + text); }
Error install_read_error(const std::string& text) { return Error("Could not read the file: " + text); }

// The first bytes, at most 8, taken with one read.
Result<std::string> install_first_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(install_read_error(std::strerror(errno)));
  std::string bytes(8, '\0');
  in.read(bytes.data(), 8);
  // A file shorter than 8 bytes sets the end and fail bits but not the bad bit, so it is no error
  // here: the caller gets the few bytes there are, or an empty string.
  if (in.bad()) return std::unexpected(install_read_error(std::strerror(errno)));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Needs at least four bytes. It folds them from the last to the first, so 99 CA 00 00 gives
// 0xCA99, which is 51865.
std::uint32_t install_le32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
  return value;
}

// The ggml magic is a number stored low byte first, hence the reversed letters. A file cut short
// within the 8 bytes or a vocabulary of 0 is not taken for a model.
std::optional<std::uint32_t> whisper_vocabulary(std::string_view bytes) {
  if (bytes.size() != 8 || bytes.substr(0, 4) != "lmgg") return std::nullopt;
  const std::uint32_t vocabulary = install_le32(bytes.substr(4));
  if (vocabulary == 0) return std::nullopt;
  return vocabulary;
}

// Writes a protobuf varint: seven bits per byte, lowest first, the high bit set on each byte but
// the last. 300 becomes AC 02, and 0 still gives one byte.
void install_varint(std::string& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// Decided by elimination: a catalogue voice that is not in the Piper list. An added voice is in
// neither, so it gives false and is handled as a Piper voice.
bool is_kokoro_voice(const SpeechFolder& voices, std::string_view id) {
  for (const VoiceInfo& piper : PIPER_VOICES)
    if (piper.id == id) return false;
  for (const Entry& entry : voices.catalogue())
    if (entry.id == id) return true;
  return false;
}

bool has_phontab(const fs::path& data) {
  std::error_code error;
  return fs::is_regular_file(data / "phontab", error);
}

struct ArchiveFree {
  void operator()(archive* reader) const { archive_read_free(reader); }
};

// The members of a .tar.bz2 written below `work` by our own code: no link,
// device or path that leaves the folder is ever made.
Result<void> unpack_voice_archive(const fs::path& file, const fs::path& work, bool kokoro,
                                  const ArchiveLimits& limits) {
  std::unique_ptr<archive, ArchiveFree> reader(archive_read_new());
  if (!reader) return std::unexpected(install_save_error("could not start the archive reader"));
  // Only these two readers are registered, so libarchive tries no other compression or container
  // on the file.
  archive_read_support_filter_bzip2(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_filename(reader.get(), file.c_str(), 8192) != ARCHIVE_OK)
    return std::unexpected(install_save_error(archive_error_string(reader.get())));
  std::error_code error;
  fs::create_directories(work, error);
  if (error) return std::unexpected(install_save_error(error.message()));
  std::uint64_t members = 0, bytes = 0;
  std::array<char, 8192> buffer{};
  for (;;) {
    archive_entry* member = nullptr;
    const int status = archive_read_next_header(reader.get(), &member);
    if (status == ARCHIVE_EOF) break;
    // A warning still leaves a usable header, so the member is processed; other statuses end the
    // unpacking, and the caller removes the work folder.
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      return std::unexpected(install_save_error(archive_error_string(reader.get())));
    // Each header counts, also of members skipped below, so an archive of nothing but skipped
    // members meets the limit as well.
    if (++members > limits.most_members) return std::unexpected(Error(std::string(kArchiveTooLargeText)));
    const char* name = archive_entry_pathname(member);
    if (!name) continue;
    fs::path inside;
    // Drops the top folder and rebuilds the rest: "top/a/b.txt" becomes "a/b.txt". "top/" leaves
    // nothing, while "top/../x", "./top/x" and "/top/x" are marked as not plain; all four are
    // skipped without failing the archive.
    bool plain = true, first = true;
    for (const auto& part : fs::path(name)) {
      if (first) {
        first = false;
        if (part.has_root_path() || part == "." || part == ".." || part.empty()) plain = false;
        continue;  // the archive's top folder
      }
      const std::string text = part.string();
      if (text.empty()) continue;  // a trailing "/"
      if (text == "." || text == ".." || part.has_root_path()) plain = false;
      inside /= part;
    }
    if (!plain || inside.empty() || fs::path(name).is_absolute()) continue;
    // A Kokoro voice's espeak-ng-data is left out, and voice_needs_espeak_data does not count such
    // a voice as a user of the shared copy.
    if (kokoro && *inside.begin() == "espeak-ng-data") continue;
    const fs::path target = work / inside;
    const auto type = archive_entry_filetype(member);
    if (type == AE_IFDIR) {
      fs::create_directories(target, error);
      if (error) return std::unexpected(install_save_error(error.message()));
      continue;
    }
    if (type != AE_IFREG) continue;
    // An archive may hold a file without a member for its folder, or list the folder later.
    fs::create_directories(target.parent_path(), error);
    if (error) return std::unexpected(install_save_error(error.message()));
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) return std::unexpected(install_save_error(std::strerror(errno)));
    for (;;) {
      const la_ssize_t got = archive_read_data(reader.get(), buffer.data(), buffer.size());
      if (got < 0) return std::unexpected(install_save_error(archive_error_string(reader.get())));
      if (got == 0) break;
      // Counts the unpacked bytes of all members together as they come, not the sizes their
      // headers state, so a small archive that expands hugely stops at the limit.
      bytes += static_cast<std::uint64_t>(got);
      if (bytes > limits.most_bytes) return std::unexpected(Error(std::string(kArchiveTooLargeText)));
      if (!out.write(buffer.data(), got)) return std::unexpected(install_save_error(std::strerror(errno)));
    }
    // Closing writes out what the stream still buffers. Its failure has to be checked here,
    // because the destructor would drop it.
    out.close();
    if (!out) return std::unexpected(install_save_error(std::strerror(errno)));
  }
  return {};
}

// The folder a single Piper .onnx file needs: the model with its metadata,
// "tokens.txt" and the .onnx.json.
Result<void> assemble_piper_folder(const fs::path& model, const fs::path& json_path, const fs::path& work) {
  std::string text;
  {
    std::ifstream in(json_path, std::ios::binary);
    if (!in) return std::unexpected(Error(std::string(kNotPiperJsonText)));
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
  const auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::unexpected(Error(std::string(kNotPiperJsonText)));
  const auto map = doc.find("phoneme_id_map");
  const nlohmann::json::json_pointer rate_at("/audio/sample_rate");
  // The order matters: each value is looked up only after its presence and type are known, since
  // nlohmann's const access to a missing key is undefined. A negative or fractional sample rate is
  // refused too.
  if (map == doc.end() || !map->is_object() || !doc.contains(rate_at) ||
      !doc.at(rate_at).is_number_unsigned() || !doc.contains("espeak") || !doc["espeak"].is_object() ||
      !doc["espeak"].contains("voice") || !doc["espeak"]["voice"].is_string())
    return std::unexpected(Error(std::string(kNotPiperJsonText)));
  std::vector<std::pair<std::int64_t, std::string>> phonemes;
  for (const auto& [symbol, ids] : map->items()) {
    // tokens.txt holds one symbol per line, so a symbol with a line break would split its entry in
    // two.
    if (symbol.find_first_of("\n\r") != std::string::npos) continue;
    if (!ids.is_array() || ids.empty() || !ids[0].is_number_integer()) continue;
    // A larger id would not fit the signed type it is read into below. Only this symbol is left
    // out, not the voice.
    if (ids[0].is_number_unsigned() && ids[0].get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      continue;
    phonemes.emplace_back(ids[0].get<std::int64_t>(), symbol);
  }
  if (phonemes.empty()) return std::unexpected(Error(std::string(kNotPiperJsonText)));
  // The id comes first in each pair, so the tokens are written in ascending id order; the JSON
  // object yields them by symbol.
  std::sort(phonemes.begin(), phonemes.end());
  const std::uint64_t rate = doc.at(rate_at).get<std::uint64_t>();
  const std::string voice = doc["espeak"]["voice"].get<std::string>();
  std::uint64_t speakers = 1;
  if (auto n = doc.find("num_speakers"); n != doc.end() && n->is_number_unsigned())
    speakers = std::max<std::uint64_t>(n->get<std::uint64_t>(), 1);
  auto text_at = [&](const char* pointer) -> std::optional<std::string> {
    const nlohmann::json::json_pointer at(pointer);
    if (doc.contains(at) && doc.at(at).is_string()) return doc.at(at).get<std::string>();
    return std::nullopt;
  };
  const std::string language = text_at("/language/name_english").value_or(voice);
  std::string name = "voice";
  const auto code = text_at("/language/code"), dataset = text_at("/dataset"),
             quality = text_at("/audio/quality");
  if (code && dataset) name = *code + "-" + *dataset + (quality ? "-" + *quality : "");
  // Takes out separators and dots, so the name cannot lead out of the work folder: "en/../x-demo"
  // becomes "enx-demo". A name built from code and dataset keeps its joining dash and is not left
  // empty.
  std::erase_if(name, [](char c) {
    return !((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
             c == '-');
  });

  std::error_code error;
  fs::create_directories(work, error);
  if (error) return std::unexpected(install_save_error(error.message()));
  fs::copy_file(model, work / (name + ".onnx"), fs::copy_options::overwrite_existing, error);
  if (error) return std::unexpected(install_save_error(error.message()));
  auto write_to = [&](const fs::path& path, std::string_view bytes, std::ios::openmode mode) -> Result<void> {
    std::ofstream out(path, std::ios::binary | mode);
    if (!out || !out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
      return std::unexpected(install_save_error(std::strerror(errno)));
    return {};
  };
  // The properties can simply be appended because an ONNX model is one protobuf message, whose
  // parser accepts further fields at the end. The copy in the work folder is changed, not the
  // downloaded file.
  if (auto appended = write_to(work / (name + ".onnx"), piper_metadata_props(language, voice, speakers, rate),
                               std::ios::app);
      !appended)
    return appended;
  std::string tokens;
  // Symbol, space, id: the symbol "a" with id 14 gives the line "a 14".
  for (const auto& [id, symbol] : phonemes) tokens += symbol + " " + std::to_string(id) + "\n";
  if (auto written = write_to(work / "tokens.txt", tokens, std::ios::trunc); !written) return written;
  return write_to(work / (name + ".onnx.json"), text, std::ios::trunc);
}

Result<void> hash_catalogue_file(const fs::path& file, const Entry& entry) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(install_read_error(std::strerror(errno)));
  Sha256Stream digest;
  std::vector<char> block(kInstallHashBlock);
  std::uint64_t count = 0;
  // The last read is usually short and sets the end bit, yet its bytes still count: 600,000 bytes
  // arrive as 262,144, 262,144 and 75,712.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (in.bad()) return std::unexpected(install_read_error(std::strerror(errno)));
    digest.update(std::string_view(block.data(), got));
    count += got;
  }
  if (count != entry.size || !ascii_iequals(digest.hex(), entry.sha256))
    return std::unexpected(Error(std::string(kSpeechNotExpectedText)));
  return {};
}

// An added entry is not checked against a digest, so the first bytes decide before the install and
// the installed result is looked at after it. The size and languages found are put into `entry`
// for the caller to save.
Result<void> finish_added_file(const SpeechFolder& folder, Entry& entry, const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  // file_size returns the largest possible number on failure, which would otherwise be reported as
  // a model that is too large.
  entry.size = error ? 0 : size;
  if (entry.size > kSpeechSizeCap) return std::unexpected(Error(std::string(kSpeechTooLargeText)));
  auto first = install_first_bytes(file);
  if (!first) return std::unexpected(first.error());
  if (folder.kind == core::SpeechKind::voices) {
    // An ONNX file normally opens with 08, the protobuf tag of its first field, and a bzip2
    // archive with "BZh". The .onnx.json must exist for the former, because install_voice_archive
    // knows a single model only by that file.
    if (!first->empty() && (*first)[0] == '\x08') {
      if (!fs::is_regular_file(folder.path / (entry.id + ".onnx.json"), error))
        return std::unexpected(Error(std::string(kOnnxJsonMissingText)));
    } else if (!first->starts_with("BZh")) {
      return std::unexpected(Error(std::string(kNotPiperVoiceText)));
    }
    if (auto installed = install_voice_archive(folder, entry, file); !installed) return installed;
    const auto voice = inspect_voice_folder(folder.path / entry.id);
    if (!voice) return std::unexpected(Error(std::string(kNotPiperVoiceText)));
    entry.languages = voice->lang;
    return {};
  }
  if (!whisper_vocabulary(*first)) return std::unexpected(Error(std::string(kNotWhisperText)));
  if (auto installed = install_voice_archive(folder, entry, file); !installed) return installed;
  auto again = install_first_bytes(folder.path / (entry.id + ".bin"));
  if (!again) return std::unexpected(again.error());
  const auto vocabulary = whisper_vocabulary(*again);
  if (!vocabulary) return std::unexpected(Error(std::string(kNotWhisperText)));
  // A vocabulary of 51864 is English only; 51865 and above are multilingual.
  entry.languages = *vocabulary < 51865 ? "en" : "multilingual";
  return {};
}

}  // namespace

// Recursive because download_speech_file holds it across a whole fetch and finish, and the install
// called from there may take it again on the same thread.
std::recursive_mutex& shared_espeak_data_lock() {
  static std::recursive_mutex lock;
  return lock;
}

// Encodes each pair as one metadata_props field of an ONNX model. For "voice" and "en-us" the
// inner message is 0A 05 "voice" 12 05 "en-us", 14 bytes, so the field starts with 72 0E.
std::string piper_metadata_props(std::string_view language, std::string_view voice, std::uint64_t speakers,
                                 std::uint64_t sample_rate) {
  const std::array<std::pair<std::string_view, std::string>, 7> props = {{
      {"model_type", "vits"},
      {"comment", "piper"},
      {"language", std::string(language)},
      {"voice", std::string(voice)},
      {"has_espeak", "1"},
      {"n_speakers", std::to_string(speakers)},
      {"sample_rate", std::to_string(sample_rate)},
  }};
  std::string out;
  for (const auto& [key, value] : props) {
    // Built apart from `out` because its length must be written before its bytes.
    std::string inner;
    inner.push_back('\x0A');
    install_varint(inner, key.size());
    inner += key;
    inner.push_back('\x12');
    install_varint(inner, value.size());
    inner += value;
    out.push_back('\x72');
    install_varint(out, inner.size());
    out += inner;
  }
  return out;
}

// Uses up `file`: a listening model is renamed into place, while for a voice the file is removed
// whether the install worked or not, so a caller cannot retry with it.
Result<void> install_voice_archive(const SpeechFolder& folder, const Entry& entry, const fs::path& file,
                                   const ArchiveLimits& limits) {
  std::error_code error;
  if (folder.kind == core::SpeechKind::listening) {
    fs::rename(file, folder.path / (entry.id + ".bin"), error);
    if (error) return std::unexpected(install_save_error(error.message()));
    return {};
  }
  // The work folder lies beside its target, so the last step is a rename within one folder and not
  // a copy. What an interrupted install left there is cleared first.
  const fs::path work = folder.path / (entry.id + ".unpacking");
  fs::remove_all(work, error);
  const fs::path json = folder.path / (entry.id + ".onnx.json");
  const bool single = fs::is_regular_file(json, error);
  Result<void> outcome;
  if (single) {
    outcome = assemble_piper_folder(file, json, work);
  } else {
    const bool kokoro = is_kokoro_voice(folder, entry.id);
    outcome = unpack_voice_archive(file, work, kokoro, limits);
    if (outcome && !kokoro && fs::is_directory(work / "espeak-ng-data", error)) {
      // Held only while the archive's data is compared with the shared copy and moved, so two
      // installs cannot both find it missing and replace it.
      std::lock_guard hold(shared_espeak_data_lock());
      const fs::path shared = folder.path / "espeak-ng-data";
      if (has_phontab(shared)) {
        fs::remove_all(work / "espeak-ng-data", error);
      } else {
        // A shared folder without phontab is incomplete; it has to go before the rename can take
        // its name.
        fs::remove_all(shared, error);
        error.clear();
        fs::rename(work / "espeak-ng-data", shared, error);
      }
      if (error) outcome = std::unexpected(install_save_error(error.message()));
    }
  }
  if (outcome) {
    // A folder of that id that already holds files makes this rename fail; the existing voice then
    // stays and the new copy is removed below.
    fs::rename(work, folder.path / entry.id, error);
    if (error) outcome = std::unexpected(install_save_error(error.message()));
  }
  if (!outcome) fs::remove_all(work, error);
  fs::remove(file, error);
  if (single) fs::remove(json, error);
  return outcome;
}

// The added list decides the path: an id found there is judged by content, any other by the digest
// in `entry`.
Result<void> finish_speech_download(const SpeechFolder& folder, const Entry& entry) {
  const fs::path file = speech_part_path(folder, entry.id);
  std::optional<Entry> added;
  for (const Entry& item : core::read_speech_added_list(folder))
    if (item.id == entry.id) added = item;
  std::error_code error;
  if (!added) {
    if (auto checked = hash_catalogue_file(file, entry); !checked) {
      // Bytes that failed the check are not kept, so the next download does not build on them.
      fs::remove(file, error);
      return checked;
    }
    return install_voice_archive(folder, entry, file);
  }
  Entry completed = *added;
  auto outcome = finish_added_file(folder, completed, file);
  // After a listening model was renamed away this finds nothing, which is harmless; it matters for
  // the checks that fail before the install.
  fs::remove(file, error);
  if (!outcome) {
    (void)core::delete_speech_entry(folder, entry.id);
    return outcome;
  }
  // The entry is looked up again by id in the list handed in, so one that has gone from it in the
  // meantime is not put back.
  return core::change_speech_added_list(folder, [&](std::vector<Entry>& list) {
    for (Entry& item : list)
      if (item.id == completed.id) item = completed;
    return true;
  });
}

// Folders that are no finished voice do not count: the shared data itself and those still being
// unpacked. A folder with an unknown name does count, which errs towards keeping the data.
bool voice_needs_espeak_data(const fs::directory_entry& entry, const SpeechFolder& voices) {
  std::error_code error;
  if (!entry.is_directory(error) || error) return false;
  const std::string name = entry.path().filename().string();
  if (name == "espeak-ng-data" || name.ends_with(".unpacking")) return false;
  return !is_kokoro_voice(voices, name);
}

// The first voice that needs the shared data ends the search and keeps it. The lock keeps the
// removal from running while download_speech_file fetches the data or an install moves it; once
// removed, it is fetched again by the next call of download_speech_file.
void prune_shared_espeak_data(const SpeechFolder& voices) {
  std::lock_guard hold(shared_espeak_data_lock());
  std::error_code error;
  for (fs::directory_iterator it(voices.path, error), end; !error && it != end; it.increment(error)) {
    if (voice_needs_espeak_data(*it, voices)) return;
  }
  fs::remove_all(voices.path / "espeak-ng-data", error);
}

}  // namespace doskel::app
