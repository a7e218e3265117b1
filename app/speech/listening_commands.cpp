#include "app/speech/listening_commands.hpp"

#include <chrono>
#include <thread>

#include "app/agent/approval/request_approval.hpp"
#include "app/speech/speech_download.hpp"
#include "app/speech/speech_install.hpp"
#include "app/speech/transcription.hpp"
#include "app/speech/voice_synthesis.hpp"
#include "app/state/app_state.hpp"
#include "app/state/events/speech_events.hpp"
#include "core/speech/added_lists.hpp"

namespace doskel::app {
namespace {

using nlohmann::ordered_json;

ordered_json listening_view_json(const AppState& state, const SpeechFolder& speech,
                                 const SpeechFolder& voices) {
  return speech_view_json(build_speech_view(state, speech, voices));
}

}  // namespace

ordered_json speech_status_json(const AppState& state, const SpeechFolder& speech) {
  const auto model = current_installed_id(speech, current_speech_model(state));
  ordered_json models = ordered_json::array();
  for (const auto& entry : all_speech_entries(speech))
    models.push_back({{"id", entry.id},
                      {"name", entry.name},
                      {"size", entry.size},
                      {"languages", entry.languages},
                      {"installed", is_speech_installed(speech, entry.id)}});
  return {{"ready", model.has_value()},
          {"model", model ? ordered_json(*model) : ordered_json(nullptr)},
          {"models", std::move(models)}};
}

Result<ordered_json> speech_use(AppState& state, const SpeechFolder& speech, const SpeechFolder& voices,
                                std::string_view id) {
  if (auto found = find_speech_entry(speech, voices, id); !found) return std::unexpected(found.error());
  const bool voice = is_voice_id(voices, id);
  if (!is_speech_installed(voice ? voices : speech, id)) return fail(std::string(kDownloadFirstText));
  auto saved = voice ? set_voice_model(state, std::string(id)) : set_speech_model(state, std::string(id));
  if (!saved) return std::unexpected(saved.error());
  return listening_view_json(state, speech, voices);
}

Result<ordered_json> speech_delete(AppState& state, const SpeechFolder& speech, const SpeechFolder& voices,
                                   std::string_view id) {
  if (auto found = find_speech_entry(speech, voices, id); !found) return std::unexpected(found.error());
  if (speech_download_flags().contains(std::string(id)))
    return fail(std::string(kDeleteWhileDownloadingText));
  if (is_voice_id(voices, id)) {
    // The voice engine may hold the model's files open.
    release_loaded_voice();
    if (auto deleted = core::delete_speech_entry(voices, id); !deleted)
      return std::unexpected(deleted.error());
    prune_shared_espeak_data(voices);
    if (current_voice_model(state) == id)
      if (auto saved = set_voice_model(state, std::nullopt); !saved) return std::unexpected(saved.error());
  } else {
    // Waits for a transcription that uses the model to end.
    unload_listening_model();
    if (auto deleted = core::delete_speech_entry(speech, id); !deleted)
      return std::unexpected(deleted.error());
    if (current_speech_model(state) == id)
      if (auto saved = set_speech_model(state, std::nullopt); !saved) return std::unexpected(saved.error());
  }
  return listening_view_json(state, speech, voices);
}

Result<ordered_json> speech_use_system_voices(AppState& state, const SpeechFolder& speech,
                                              const SpeechFolder& voices) {
  if (auto saved = set_voice_model(state, std::nullopt); !saved) return std::unexpected(saved.error());
  return listening_view_json(state, speech, voices);
}

Result<ordered_json> offer_listening_model(AppState& state, std::uint64_t task, const std::string& page,
                                           const SpeechFolder& speech, const SpeechFolder& voices) {
  // Only the offered model's own download is waited for: a long voice
  // download must not keep the page waiting.
  while (speech_download_flags().contains(std::string(kOfferedListeningModel)))
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ordered_json status = speech_status_json(state, speech);
  if (status["ready"].get<bool>()) return status;
  auto entry = find_speech_entry(speech, voices, kOfferedListeningModel);
  if (!entry) return std::unexpected(entry.error());
  const sysop::SysOp question{sysop::SpeechModelDownload{entry->name, entry->size}};
  if (!request_approval(state, task, sysop::Asker{"widget", page}, question)) return status;
  if (auto downloaded = run_speech_download(state, speech, voices, *entry, true);
      !downloaded && downloaded.error().message != kSpeechCancelledText)
    (void)emit_speech_offer_error(entry->name, downloaded.error().message);
  return speech_status_json(state, speech);
}

}  // namespace doskel::app
