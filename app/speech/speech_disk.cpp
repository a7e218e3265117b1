#include "app/speech/speech_disk.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "app/platform/settings/config.hpp"
#include "app/platform/settings/data_dir.hpp"
#include "app/state/app_state.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using core::speech::Entry;

std::string id_text(std::string_view id) { return std::string(id); }

// Replaces one setting in memory, then saves the file under the same hold.
Result<void> replace_speech_setting(AppState& state, std::optional<std::string> Config::*field,
                                    std::optional<std::string> id) {
  return state.config.with([&](Config& config) -> Result<void> {
    config.*field = std::move(id);
    return save_config(config);
  });
}

// The texts and lists of a replacement: folders keep a pointer to their
// catalogues, so a replacement lives until the process ends.
struct ReplacedCatalogues {
  std::string listening, voices;
  core::Catalogues catalogues{{.soundfonts = "", .listening = listening, .voices = voices}};
  ReplacedCatalogues(std::string l, std::string v) : listening(std::move(l)), voices(std::move(v)) {}
};

std::atomic<const core::Catalogues*>& speech_catalogues_in_use() {
  static std::atomic<const core::Catalogues*> in_use{&core::builtin_catalogues()};
  return in_use;
}

}  // namespace

SpeechFolder app_speech_folder() {
  return core::speech_folder(app_data_dir(), *speech_catalogues_in_use().load());
}
SpeechFolder app_voices_folder() {
  return core::voices_folder(app_data_dir(), *speech_catalogues_in_use().load());
}

void use_speech_catalogues(std::string listening, std::string voices) {
  const auto* replaced = new ReplacedCatalogues(std::move(listening), std::move(voices));
  speech_catalogues_in_use().store(&replaced->catalogues);
}

fs::path speech_entry_path(const SpeechFolder& folder, std::string_view id) {
  return folder.kind == core::SpeechKind::listening ? folder.path / (id_text(id) + ".bin") : folder.path / id;
}

fs::path speech_part_path(const SpeechFolder& folder, std::string_view id) {
  return folder.path / (id_text(id) + ".bin.part");
}

fs::path voice_config_path(const SpeechFolder& folder, std::string_view id) {
  return folder.path / (id_text(id) + ".onnx.json");
}

std::vector<Entry> all_speech_entries(const SpeechFolder& folder) {
  std::vector<Entry> entries = folder.catalogue();
  for (Entry& added : core::read_speech_added_list(folder)) entries.push_back(std::move(added));
  return entries;
}

std::optional<Entry> find_folder_entry(const SpeechFolder& folder, std::string_view id) {
  for (const Entry& e : folder.catalogue())
    if (e.id == id) return e;
  for (Entry& e : core::read_speech_added_list(folder))
    if (e.id == id) return std::move(e);
  return std::nullopt;
}

bool is_speech_installed(const SpeechFolder& folder, std::string_view id) {
  if (!core::is_item_id(id) || !find_folder_entry(folder, id)) return false;
  struct stat info {};
  return ::stat(speech_entry_path(folder, id).c_str(), &info) == 0;
}

std::uint64_t speech_part_size(const SpeechFolder& folder, std::string_view id) {
  struct stat info {};
  if (::stat(speech_part_path(folder, id).c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.st_size);
}

void remove_speech_part(const SpeechFolder& folder, std::string_view id) {
  std::error_code ignored;
  fs::remove(speech_part_path(folder, id), ignored);
}

std::uint64_t speech_resume_offset(const SpeechFolder& folder, const Entry& entry) {
  const std::uint64_t part = speech_part_size(folder, entry.id);
  if (part < entry.size) return part;
  remove_speech_part(folder, entry.id);
  return 0;
}

std::optional<std::string> current_installed_id(const SpeechFolder& folder,
                                                const std::optional<std::string>& setting) {
  if (setting && is_speech_installed(folder, *setting)) return setting;
  return std::nullopt;
}

std::string current_installed_or(const SpeechFolder& folder, const std::optional<std::string>& setting,
                                 std::string_view id) {
  return current_installed_id(folder, setting).value_or(id_text(id));
}

std::optional<fs::path> installed_model_path(const SpeechFolder& folder, std::string_view id) {
  if (!is_speech_installed(folder, id)) return std::nullopt;
  return speech_entry_path(folder, id);
}

Result<Entry> find_speech_entry(const SpeechFolder& speech, const SpeechFolder& voices, std::string_view id) {
  if (auto found = find_folder_entry(speech, id)) return std::move(*found);
  if (auto found = find_folder_entry(voices, id)) return std::move(*found);
  return fail("No speech model by that name.");
}

bool is_voice_id(const SpeechFolder& voices, std::string_view id) {
  return find_folder_entry(voices, id).has_value();
}

std::vector<SpeechRow> list_speech_rows(const SpeechFolder& folder,
                                        const std::optional<std::string>& setting) {
  const auto current = current_installed_id(folder, setting);
  const std::vector<Entry> added = core::read_speech_added_list(folder);
  std::vector<Entry> entries = folder.catalogue();
  entries.insert(entries.end(), added.begin(), added.end());
  std::vector<SpeechRow> rows;
  rows.reserve(entries.size());
  for (Entry& entry : entries) {
    SpeechRow row;
    row.installed = is_speech_installed(folder, entry.id);
    row.current = current && *current == entry.id;
    row.partial = speech_part_size(folder, entry.id);
    row.added = std::any_of(added.begin(), added.end(), [&](const Entry& e) { return e.id == entry.id; });
    row.entry = std::move(entry);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<std::string> current_speech_model(const AppState& state) {
  return state.config.with([](const Config& config) { return config.speech_model; });
}

std::optional<std::string> current_voice_model(const AppState& state) {
  return state.config.with([](const Config& config) { return config.voice_model; });
}

Result<void> set_speech_model(AppState& state, std::optional<std::string> id) {
  return replace_speech_setting(state, &Config::speech_model, std::move(id));
}

Result<void> set_voice_model(AppState& state, std::optional<std::string> id) {
  return replace_speech_setting(state, &Config::voice_model, std::move(id));
}

std::optional<SpeechDownloadTable::CancelFlag> SpeechDownloadTable::enter(const std::string& id) {
  std::lock_guard hold(mutex_);
  auto [place, entered] = flags_.try_emplace(id, nullptr);
  if (!entered) return std::nullopt;
  place->second = std::make_shared<std::atomic<bool>>(false);
  return place->second;
}

void SpeechDownloadTable::remove(const std::string& id) {
  std::lock_guard hold(mutex_);
  flags_.erase(id);
}

bool SpeechDownloadTable::cancel(const std::string& id) {
  std::lock_guard hold(mutex_);
  const auto found = flags_.find(id);
  if (found == flags_.end()) return false;
  found->second->store(true);
  return true;
}

bool SpeechDownloadTable::contains(const std::string& id) const {
  std::lock_guard hold(mutex_);
  return flags_.contains(id);
}

std::vector<std::string> SpeechDownloadTable::ids() const {
  std::lock_guard hold(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, flag] : flags_) ids.push_back(id);
  return ids;
}

SpeechDownloadTable& speech_download_flags() {
  static SpeechDownloadTable table;
  return table;
}

std::uint64_t folder_disk_usage(const fs::path& path) {
  std::error_code error;
  fs::directory_iterator items(path, error);
  if (error) return 0;
  std::uint64_t used = 0;
  for (const auto& item : items) {
    struct stat info {};
    if (::lstat(item.path().c_str(), &info) != 0) continue;
    used += S_ISDIR(info.st_mode) ? folder_disk_usage(item.path()) : static_cast<std::uint64_t>(info.st_size);
  }
  return used;
}

SpeechView build_speech_view(const AppState& state, const SpeechFolder& speech, const SpeechFolder& voices) {
  SpeechView view;
  // std::string orders by bytes, shorter first on a common prefix.
  view.downloading = speech_download_flags().ids();
  std::sort(view.downloading.begin(), view.downloading.end());
  view.models = list_speech_rows(speech, current_speech_model(state));
  view.voices = list_speech_rows(voices, current_voice_model(state));
  view.disk_used = folder_disk_usage(speech.path) + folder_disk_usage(voices.path);
  return view;
}

SpeechView build_speech_view(const AppState& state) {
  return build_speech_view(state, app_speech_folder(), app_voices_folder());
}

nlohmann::ordered_json speech_row_json(const SpeechRow& row) {
  const Entry& e = row.entry;
  return {{"id", e.id},
          {"name", e.name},
          {"about", e.about},
          {"size", e.size},
          {"url", e.url},
          {"sha256", e.sha256},
          {"license", e.license},
          {"languages", e.languages},
          {"installed", row.installed},
          {"current", row.current},
          {"partial", row.partial},
          {"added", row.added}};
}

nlohmann::ordered_json speech_view_json(const SpeechView& view) {
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const auto& row : view.models) models.push_back(speech_row_json(row));
  nlohmann::ordered_json voices = nlohmann::ordered_json::array();
  for (const auto& row : view.voices) voices.push_back(speech_row_json(row));
  return {{"models", std::move(models)},
          {"downloading", view.downloading},
          {"voices", std::move(voices)},
          {"disk_used", view.disk_used}};
}

}  // namespace doskel::app
