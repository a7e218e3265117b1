// The person's own listening models and voices: a Whisper file or a Piper
// voice picked on this computer (copied in, checked and installed at once)
// or named by a web link (recorded; the Speech card then downloads it).
// Both answer [the Speech card's view, the added item's id].
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/speech/speech_disk.hpp"
#include "base/error.hpp"

namespace doskel::app {

// "listen" is the speech folder, "speak" the voices folder; anything else
// "No speech model by that name.".
Result<SpeechFolder> speech_folder_for_kind(std::string_view kind, const SpeechFolder& speech,
                                            const SpeechFolder& voices);

// The name an added item shows, from a file path or a link: its last piece
// without the known ending, a Piper voice's own name for a voice, else
// "Whisper" when nothing is left.
std::string speech_name_from_path(std::string_view text, bool voice);

// The link as it is recorded: trimmed, a file page of the model-hosting site
// `host` turned into the file's own address, a voice's ".onnx.json" into its
// ".onnx". Errors: "Not a valid address: <link>".
Result<std::string> check_model_link(std::string_view url, bool voice, std::string_view host);

Result<nlohmann::ordered_json> speech_add_link(AppState& state, const SpeechFolder& speech,
                                               const SpeechFolder& voices, std::string_view kind,
                                               std::string_view url);

// Copies the picked file (and a Piper ".onnx" file's ".onnx.json" beside it)
// into the folder under a new id, records it and installs it; on any
// failure nothing of the new id is left. Blocking.
Result<core::speech::Entry> run_speech_import(const SpeechFolder& folder,
                                              const std::filesystem::path& picked);

// The open-file dialog as the adding sees it: a title, a filter's name and
// extensions; a path, none when the person cancels, or the dialog's error.
using SpeechFilePicker = std::function<Result<std::optional<std::filesystem::path>>(
    const std::string& title, const std::string& filter, const std::vector<std::string>& extensions)>;

// JSON null when the person cancels the dialog.
Result<nlohmann::ordered_json> speech_add_file(AppState& state, const SpeechFolder& speech,
                                               const SpeechFolder& voices, std::string_view kind,
                                               const SpeechFilePicker& pick);

}  // namespace doskel::app
