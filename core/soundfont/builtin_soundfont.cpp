#include "core/soundfont/builtin_soundfont.hpp"

#include "embedded/builtin_soundfont_bytes.hpp"

namespace doskel::core {

std::string_view builtin_soundfont() { return soundfont::embedded::embedded_texts().front().text; }

const soundfonts::Entry& builtin_soundfont_entry() {
  static const soundfonts::Entry entry{
      .id = std::string(kBuiltinSoundFontId),
      .name = "Super Small 'Font",
      .author = "Doskel",
      .about = "Tiny and always here: all 128 General MIDI instruments and a drum kit in 15 KB.",
      .size = 15432,
      .license = "CC BY 4.0",
      .license_url = "https://creativecommons.org/licenses/by/4.0/",
      .homepage = "https://doskel.app/",
  };
  return entry;
}

}  // namespace doskel::core
