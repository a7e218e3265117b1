/*
 * Builds the JSON description of the font in use. The id comes from the setting, falling back to
 * the built-in font, and is looked up again for its credits; its address is stamped from the
 * file's size and time. The script addresses are stamped from the scripts' contents, so a changed
 * font or script gets a new address and a cached copy is not reused.
 */
#include "app/soundfonts/soundfont_current.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <string_view>

#include "core/soundfont/builtin_soundfont.hpp"
#include "core/widget/content_stamp.hpp"

namespace doskel::app {
namespace {

// The scripts the "widget" scheme serves, from the program's resources
// (empty in a program built without them, such as the unit tests).
std::string_view synth_resource_text(const char* path) {
  GBytes* bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return {data, size};  // the reference is kept: resources are never unloaded
}

// The built-in font has no file, so its stamp is fixed. A file of 1048576 bytes changed at second
// 1700000000 gives "1048576-1700000000"; a time before 1970 counts as 0, and a file that cannot be
// examined gives an empty stamp.
std::string soundfont_stamp(const SoundFontFolder& folder, const std::string& id) {
  if (id == core::kBuiltinSoundFontId) return "b1";
  struct stat info {};
  if (::stat(soundfont_file_path(folder, id).c_str(), &info) != 0) return {};
  const long long seconds = info.st_mtim.tv_sec < 0 ? 0 : static_cast<long long>(info.st_mtim.tv_sec);
  return std::to_string(static_cast<unsigned long long>(info.st_size)) + "-" + std::to_string(seconds);
}

// An absent text becomes a JSON null, so the member is still present in the object.
nlohmann::ordered_json optional_member(const std::optional<std::string>& text) {
  return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

const SynthScriptPaths& build_synth_script_paths() {
  // A function-local static: concurrent first calls compute it once.
  static const SynthScriptPaths paths{
      "/_synth.js?v=" +
          core::content_version_stamp(synth_resource_text("/app/doskel/frontend/widget/_synth.js")),
      "/_synth_worklet.js?v=" +
          core::content_version_stamp(synth_resource_text("/app/doskel/frontend/widget/_synth_worklet.js")),
  };
  return paths;
}

Result<nlohmann::ordered_json> current_soundfont_json(const AppState& state, const SoundFontFolder& folder) {
  const std::string id = resolve_current_soundfont(state, folder);
  auto found = require_soundfont(folder, id);
  // The lists are read again here, so an id resolved a moment ago can be gone by now.
  if (!found) return std::unexpected(found.error());
  const auto& entry = found->entry;
  const SynthScriptPaths& scripts = build_synth_script_paths();
  return nlohmann::ordered_json{
      {"id", id},
      {"url", "/_soundfont/" + id + "?v=" + soundfont_stamp(folder, id)},
      {"synth", scripts.synth},
      {"worklet", scripts.worklet},
      {"name", entry.name},
      {"author", entry.author},
      {"license", entry.license},
      {"license_url", optional_member(entry.license_url)},
      {"homepage", optional_member(entry.homepage)},
  };
}

}  // namespace doskel::app
