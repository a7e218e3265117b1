// What a page needs to play the font in use: where the synthesiser, its
// audio-worklet processor and the font load from on the page's own origin
// (each address stamped, since the "widget" scheme lets pages cache them
// for a year) and the font's credits.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/soundfonts/soundfont_list.hpp"
#include "base/error.hpp"

namespace doskel::app {

struct SynthScriptPaths {
  std::string synth;    // "/_synth.js?v=<16 hex digits>"
  std::string worklet;  // "/_synth_worklet.js?v=<16 hex digits>"
};

// Computed from the program's scripts at the first call, then kept.
const SynthScriptPaths& build_synth_script_paths();

// {id, url, synth, worklet, name, author, license, license_url, homepage};
// "No SoundFont by that name." when the font vanished meanwhile.
Result<nlohmann::ordered_json> current_soundfont_json(const AppState& state, const SoundFontFolder& folder);

}  // namespace doskel::app
