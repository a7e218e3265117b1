// The SoundFont every page can play without a download: "super-small", our
// own waveforms under all 128 General MIDI programs and a drum kit, held in
// the program. Its bytes are super-small.sf2 beside this file, written by
// make_builtin_soundfont.py there.
#pragma once

#include <string_view>

#include "core/speech/catalogues.hpp"

namespace doskel::core {

inline constexpr std::string_view kBuiltinSoundFontId = "super-small";

// Any thread; the same bytes for the life of the process.
std::string_view builtin_soundfont();
const soundfonts::Entry& builtin_soundfont_entry();

}  // namespace doskel::core
