// The two forms a generated page takes when it leaves the system: the
// self-contained page, which carries everything it needs and talks to no
// back end, and the static page, which may run nothing at all.
#pragma once

#include <string>
#include <string_view>

namespace doskel::core {

// The fixed texts an exported page carries inside itself, as the shell
// keeps them.
struct ExportPageParts {
  std::string_view theme_tokens;
  std::string_view block_styles;
  std::string_view helper_script;
  std::string_view openui_bundle;
  std::string_view synth_module;   // the SoundFont synthesiser, an ES module
  std::string_view synth_worklet;  // its audio-worklet processor
};

// The built-in SoundFont's record for pages without the "widget" scheme:
// compact JSON, keys sorted, the font itself as a data URL.
std::string export_soundfont_record();

std::string build_export_page(std::string_view html, const ExportPageParts& parts);

// The policy of a static page: its styles, web fonts and data pictures
// load; no script, request, form or base address is allowed.
std::string static_page_policy();

std::string build_static_page(std::string_view html);

}  // namespace doskel::core
