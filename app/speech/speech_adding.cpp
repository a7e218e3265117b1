#include "app/speech/speech_adding.hpp"

#include <atomic>
#include <system_error>

#include "app/speech/speech_download.hpp"
#include "app/speech/speech_install.hpp"
#include "app/speech/transcription.hpp"
#include "app/speech/voice_lists.hpp"
#include "base/text/ascii.hpp"
#include "base/text/percent.hpp"
#include "base/text/utf8.hpp"
#include "core/speech/added_lists.hpp"
#include "generated/speech_sources.hpp"

namespace doskel::app {
namespace {

namespace fs = std::filesystem;
using core::speech::Entry;
using nlohmann::ordered_json;

constexpr std::string_view kNoSuchSpeechModel = "No speech model by that name.";

ordered_json added_answer(const AppState& state, const SpeechFolder& speech, const SpeechFolder& voices,
                          const std::string& id) {
  return ordered_json::array({speech_view_json(build_speech_view(state, speech, voices)), id});
}

// Leaves nothing of an import that did not finish.
void drop_import_files(const SpeechFolder& folder, std::string_view id) {
  remove_speech_part(folder, id);
  std::error_code ignored;
  fs::remove(voice_config_path(folder, id), ignored);
}

std::string save_error(const std::error_code& error) { return "Could not save: " + error.message(); }

}  // namespace

Result<SpeechFolder> speech_folder_for_kind(std::string_view kind, const SpeechFolder& speech,
                                            const SpeechFolder& voices) {
  if (kind == "listen") return speech;
  if (kind == "speak") return voices;
  return fail(std::string(kNoSuchSpeechModel));
}

std::string speech_name_from_path(std::string_view text, bool voice) {
  text = text.substr(0, text.find_first_of("?#"));
  while (text.ends_with('/')) text.remove_suffix(1);
  if (const auto slash = text.find_last_of("/\\"); slash != std::string_view::npos)
    text.remove_prefix(slash + 1);
  std::string name = utf8_lossy(percent_decode(text));
  for (const std::string_view ending : {".tar.bz2", ".bin", ".gguf", ".onnx"}) {
    if (name.ends_with(ending)) {
      name.resize(name.size() - ending.size());
      break;
    }
  }
  if (voice)
    if (auto label = piper_voice_label(name)) return label->first;
  for (char& c : name)
    if (c == '_') c = ' ';
  const std::string_view trimmed = trim_unicode_space(name);
  if (trimmed.empty()) return "Whisper";
  return std::string(utf8_prefix(trimmed, 80));
}

Result<std::string> check_model_link(std::string_view url, bool voice, std::string_view host) {
  std::string link(trim_unicode_space(url));
  if (!host.empty()) {
    const std::string site = std::string(host) + "/";
    if (const auto at = link.find(site); at != std::string::npos) {
      const std::string_view before = std::string_view(link).substr(0, at);
      if (before.find('/') == std::string_view::npos || before.ends_with("//"))
        if (const auto blob = link.find("/blob/", at); blob != std::string::npos)
          link.replace(blob, 6, "/resolve/");
    }
  }
  if (voice) {
    const auto cut = std::min(link.find_first_of("?#"), link.size());
    if (cut > 9 && ascii_lower(link.substr(0, cut)).ends_with(".onnx.json")) link.erase(cut - 5, 5);
  }
  const auto scheme_end = link.find("://");
  bool valid = false;
  if (scheme_end != std::string::npos) {
    const std::string scheme = ascii_lower(link.substr(0, scheme_end));
    const std::string_view rest = std::string_view(link).substr(scheme_end + 3);
    valid = (scheme == "http" || scheme == "https") && !rest.empty() && rest[0] != '/' && rest[0] != '?' &&
            rest[0] != '#';
  }
  if (!valid) return fail("Not a valid address: " + link);
  return link;
}

Result<ordered_json> speech_add_link(AppState& state, const SpeechFolder& speech, const SpeechFolder& voices,
                                     std::string_view kind, std::string_view url) {
  auto folder = speech_folder_for_kind(kind, speech, voices);
  if (!folder) return std::unexpected(folder.error());
  const bool voice = folder->kind == core::SpeechKind::voices;
  auto link = check_model_link(url, voice, DOSKEL_SPEECH_MODEL_HOST);
  if (!link) return std::unexpected(link.error());
  std::string id;
  auto saved = core::change_speech_added_list(*folder, [&](std::vector<Entry>& list) {
    for (const Entry& item : list) {
      if (item.url == *link) {
        id = item.id;
        return false;
      }
    }
    id = core::new_added_id();
    list.push_back({.id = id, .name = speech_name_from_path(*link, voice), .url = *link});
    return true;
  });
  if (!saved) return std::unexpected(saved.error());
  return added_answer(state, speech, voices, id);
}

Result<Entry> run_speech_import(const SpeechFolder& folder, const fs::path& picked) {
  std::error_code error;
  const auto size = fs::file_size(picked, error);
  if (error) return fail("Could not read the file: " + error.message());
  if (size > kSpeechSizeCap) return fail(std::string(kSpeechTooLargeText));
  const bool voice = folder.kind == core::SpeechKind::voices;
  Entry entry{.id = core::new_added_id(),
              .name = speech_name_from_path(utf8_lossy(picked.string()), voice),
              .size = size};
  fs::create_directories(folder.path, error);
  if (error) return fail(save_error(error));
  const std::string file_name = picked.filename().string();
  const auto dot = file_name.rfind('.');
  const bool onnx = dot != std::string::npos && dot != 0 && ascii_lower(file_name.substr(dot + 1)) == "onnx";
  if (voice && onnx) {
    fs::copy_file(fs::path(picked.string() + ".json"), voice_config_path(folder, entry.id),
                  fs::copy_options::overwrite_existing, error);
    if (error) {
      drop_import_files(folder, entry.id);
      return fail(std::string(kOnnxJsonMissingText));
    }
  }
  fs::copy_file(picked, speech_part_path(folder, entry.id), fs::copy_options::overwrite_existing, error);
  if (error) {
    drop_import_files(folder, entry.id);
    return fail(save_error(error));
  }
  auto listed = core::change_speech_added_list(folder, [&](std::vector<Entry>& list) {
    list.push_back(entry);
    return true;
  });
  if (!listed) {
    drop_import_files(folder, entry.id);
    return std::unexpected(listed.error());
  }
  // On failure the finishing step has removed the files and the entry.
  if (auto finished = finish_speech_download(folder, entry); !finished)
    return std::unexpected(finished.error());
  if (auto found = find_folder_entry(folder, entry.id)) return *found;
  return fail(kNoListeningModel);
}

Result<ordered_json> speech_add_file(AppState& state, const SpeechFolder& speech, const SpeechFolder& voices,
                                     std::string_view kind, const SpeechFilePicker& pick) {
  auto folder = speech_folder_for_kind(kind, speech, voices);
  if (!folder) return std::unexpected(folder.error());
  const bool voice = folder->kind == core::SpeechKind::voices;
  auto picked = voice ? pick("Add a voice", "Piper voice", {"onnx", "bz2"})
                      : pick("Add a listening model", "Whisper model", {"bin"});
  if (!picked) return std::unexpected(picked.error());
  if (!*picked) return ordered_json(nullptr);
  if (voice) {
    static const std::atomic<bool> never_cancelled{false};
    if (auto data = download_speech_file(voices, nullptr, never_cancelled); !data)
      return std::unexpected(data.error());
  }
  auto entry = run_speech_import(*folder, **picked);
  if (!entry) return std::unexpected(entry.error());
  if (auto selected = select_after_download(state, speech, voices, entry->id); !selected)
    return std::unexpected(selected.error());
  return added_answer(state, speech, voices, entry->id);
}

}  // namespace doskel::app
