// The SoundFont every page can play without a download: one looped waveform
// of our own, mapped to one preset over the whole keyboard. The bytes are a
// SoundFont 2 file (RIFF "sfbk") built once in memory on first use.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

inline constexpr std::string_view kBuiltinSoundFontId = "super-small";

struct SoundFontEntry {
  std::string id;
  std::string name;
  std::string author;
  std::string license;
};

// Any thread; the same bytes for the life of the process.
std::string_view builtin_soundfont();
const SoundFontEntry& builtin_soundfont_entry();

}  // namespace doskel::core
