// Listening models and voices on disk: the folders "speech" and "voices" of
// the data directory, one file ("<id>.bin") or folder ("<id>") per model,
// named by the model's id; the rules by which a model is known, installed,
// half downloaded or in use; and the Speech card's view of both folders with
// the downloads under way.
//
// A model's state follows only from the disk and the settings, read afresh
// at every call: nothing here fails (an unreadable folder, list or file is
// absent) and nothing here writes a model. The settings are read and
// changed under the settings lock, one field access per hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "core/speech/added_lists.hpp"

namespace doskel::app {

struct AppState;

using core::SpeechFolder;

// The two folders of the data directory in use now.
SpeechFolder app_speech_folder();
SpeechFolder app_voices_folder();
// Replaces the compiled-in catalogues of those folders for the rest of the
// process; only the automation mode's tests do, to download from a server
// of their own.
void use_speech_catalogues(std::string listening, std::string voices);

// "<id>.bin" in the speech folder, the folder "<id>" in the voices folder.
std::filesystem::path speech_entry_path(const SpeechFolder& folder, std::string_view id);
std::filesystem::path speech_part_path(const SpeechFolder& folder, std::string_view id);
std::filesystem::path voice_config_path(const SpeechFolder& folder, std::string_view id);

// The catalogue's entries in order, then the added list's.
std::vector<core::speech::Entry> all_speech_entries(const SpeechFolder& folder);
// The first known entry with the id (catalogue first).
std::optional<core::speech::Entry> find_folder_entry(const SpeechFolder& folder, std::string_view id);
// The id keeps the id rule, is known, and something is at its entry path.
bool is_speech_installed(const SpeechFolder& folder, std::string_view id);
// The size of "<id>.bin.part"; 0 when it is missing or cannot be read.
std::uint64_t speech_part_size(const SpeechFolder& folder, std::string_view id);
// Deletes "<id>.bin.part", ignoring every failure.
void remove_speech_part(const SpeechFolder& folder, std::string_view id);
// Where a download resumes: the part's size when it is below the entry's
// size; else the part is removed and the download starts at 0.
std::uint64_t speech_resume_offset(const SpeechFolder& folder, const core::speech::Entry& entry);
// The setting's id when that model is installed.
std::optional<std::string> current_installed_id(const SpeechFolder& folder,
                                                const std::optional<std::string>& setting);
std::string current_installed_or(const SpeechFolder& folder, const std::optional<std::string>& setting,
                                 std::string_view id);
std::optional<std::filesystem::path> installed_model_path(const SpeechFolder& folder, std::string_view id);
// The entry in the speech folder, else the voices folder; else "No speech
// model by that name.".
Result<core::speech::Entry> find_speech_entry(const SpeechFolder& speech, const SpeechFolder& voices,
                                              std::string_view id);
bool is_voice_id(const SpeechFolder& voices, std::string_view id);

// One known entry with its state on disk.
struct SpeechRow {
  core::speech::Entry entry;
  bool installed = false;
  bool current = false;
  std::uint64_t partial = 0;
  bool added = false;
};

std::vector<SpeechRow> list_speech_rows(const SpeechFolder& folder,
                                        const std::optional<std::string>& setting);

// The settings `speech_model` and `voice_model`. A set replaces the value
// and saves the settings file, answering "Could not save settings: <error>";
// the value in memory stays the new one when the save fails.
std::optional<std::string> current_speech_model(const AppState& state);
std::optional<std::string> current_voice_model(const AppState& state);
Result<void> set_speech_model(AppState& state, std::optional<std::string> id);
Result<void> set_voice_model(AppState& state, std::optional<std::string> id);

// The listening-model and voice downloads under way, by id, each with its
// cancel flag (which only ever turns true). Every operation holds the lock
// for itself alone, so a test and an entry of one id cannot be split.
class SpeechDownloadTable {
 public:
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;

  // A new flag for the id, or none when a download of it runs already.
  std::optional<CancelFlag> enter(const std::string& id);
  void remove(const std::string& id);
  // False when no download of the id runs.
  bool cancel(const std::string& id);
  bool contains(const std::string& id) const;
  std::vector<std::string> ids() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, CancelFlag> flags_;
};

// The process's table, made at its first use.
SpeechDownloadTable& speech_download_flags();

// The Speech card's answer.
struct SpeechView {
  std::vector<SpeechRow> models;
  std::vector<std::string> downloading;  // ascending by bytes
  std::vector<SpeechRow> voices;
  std::uint64_t disk_used = 0;
};

SpeechView build_speech_view(const AppState& state, const SpeechFolder& speech, const SpeechFolder& voices);
SpeechView build_speech_view(const AppState& state);

// The bytes on disk under `path`, links counted by their own size; 0 for a
// folder that cannot be listed.
std::uint64_t folder_disk_usage(const std::filesystem::path& path);

// Members in the view's fixed order (the dispatcher writes it compact).
nlohmann::ordered_json speech_row_json(const SpeechRow& row);
nlohmann::ordered_json speech_view_json(const SpeechView& view);

}  // namespace doskel::app
