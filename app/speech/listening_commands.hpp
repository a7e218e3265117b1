// What the Speech card and the pages ask of the listening models and voices:
// whether apps can listen, which model and voice are in use, deleting one,
// going back to the system's voices, and the offer of the smallest listening
// model to a page that starts listening while none is installed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/speech/speech_disk.hpp"
#include "base/error.hpp"

namespace doskel::app {

inline constexpr std::string_view kOfferedListeningModel = "whisper-tiny";
inline constexpr std::string_view kDownloadFirstText = "Download this speech model first.";
inline constexpr std::string_view kDeleteWhileDownloadingText =
    "This speech model is downloading: cancel it first.";

// {ready, model, models}: whether a listening model is in use, and every
// known one with its size, languages and whether it is installed.
nlohmann::ordered_json speech_status_json(const AppState& state, const SpeechFolder& speech);

// Each answers the Speech card's view, or the text of what stopped it.
Result<nlohmann::ordered_json> speech_use(AppState& state, const SpeechFolder& speech,
                                          const SpeechFolder& voices, std::string_view id);
Result<nlohmann::ordered_json> speech_delete(AppState& state, const SpeechFolder& speech,
                                             const SpeechFolder& voices, std::string_view id);
Result<nlohmann::ordered_json> speech_use_system_voices(AppState& state, const SpeechFolder& speech,
                                                        const SpeechFolder& voices);

// Asks the person (for the page `page` of task `task`) whether the smallest
// listening model may be downloaded, downloads it when they agree, and
// answers the listening status. A refusal or a failed download is no error
// of the offer: the status then says `ready` false. Blocks the calling
// thread for the question and the download.
Result<nlohmann::ordered_json> offer_listening_model(AppState& state, std::uint64_t task,
                                                     const std::string& page, const SpeechFolder& speech,
                                                     const SpeechFolder& voices);

}  // namespace doskel::app
