#include "app/looks/theme/custom_themes.hpp"

#include <algorithm>
#include <string>

#include "app/looks/design/library_meta.hpp"
#include "base/text/base64.hpp"
#include "base/try.hpp"
#include "core/design/design_system.hpp"
#include "core/theme/theme_logo.hpp"

namespace doskel::app {
namespace {

namespace th = core::theme;

constexpr std::string_view kLogoPrefix = "data:";

std::string id_of(const ThemeJson& entry) {
  auto it = entry.find("id");
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool is_custom_entry(const ThemeJson& entry) {
  return entry.is_object() && id_of(entry).starts_with("custom-");
}

// A theme of the front end's copy as it would be saved now: it must pass the
// rules again, and its logo must be a base64 data URL whose bytes pass them.
std::optional<ThemeJson> readopted(const ThemeJson& entry) {
  if (!is_custom_entry(entry)) return std::nullopt;
  const std::string id = id_of(entry);
  const bool plain_id = id.size() > 7 && std::all_of(id.begin() + 7, id.end(), [](char c) {
                          return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
                        });
  if (!plain_id) return std::nullopt;
  ThemeJson input = entry;
  input.erase("logo_svg");
  auto normalised = th::normalize_custom_theme(input);
  if (!normalised) return std::nullopt;
  ThemeJson out = std::move(*normalised);
  if (auto logo = entry.find("logo"); logo != entry.end() && !logo->is_null()) {
    if (!logo->is_string()) return std::nullopt;
    const std::string& url = logo->get_ref<const std::string&>();
    const auto comma = url.find(";base64,");
    if (!url.starts_with(kLogoPrefix) || comma == std::string::npos) return std::nullopt;
    const auto bytes = decode_base64(std::string_view(url).substr(comma + 8), Base64Padding::optional);
    if (!bytes) return std::nullopt;
    auto checked = th::logo_data_url(*bytes);
    if (!checked) return std::nullopt;
    out["logo"] = *checked;
  }
  ThemeJson kept = ThemeJson::object();
  kept["id"] = id_of(entry);
  for (auto& [key, value] : out.items()) kept[key] = value;
  if (entry.value("public", false) == true) kept["public"] = true;
  return kept;
}

}  // namespace

Result<std::optional<std::vector<ThemeJson>>> load_custom_themes(AppState& state) {
  TRY(text, library_meta_get(state, kCustomThemesKey));
  if (!text) return std::optional<std::vector<ThemeJson>>();
  std::vector<ThemeJson> out;
  const ThemeJson parsed = ThemeJson::parse(*text, nullptr, false);
  if (parsed.is_array())
    for (const ThemeJson& entry : parsed)
      if (is_custom_entry(entry)) out.push_back(entry);
  return std::optional<std::vector<ThemeJson>>(std::move(out));
}

Result<void> save_custom_themes(AppState& state, const std::vector<ThemeJson>& list) {
  return library_meta_set(state, kCustomThemesKey, theme_list_json(list).dump());
}

Result<void> update_custom_themes(AppState& state,
                                  const std::function<Result<void>(std::vector<ThemeJson>&)>& change) {
  auto held = lock_meta_key(kCustomThemesKey);
  TRY(stored, load_custom_themes(state));
  std::vector<ThemeJson> list = stored ? std::move(*stored) : std::vector<ThemeJson>();
  TRY_VOID(change(list));
  return save_custom_themes(state, list);
}

Result<void> save_custom_theme(AppState& state, const ThemeJson& theme) {
  const std::string id = th::custom_theme_id(theme.value("name", std::string()));
  return update_custom_themes(state, [&](std::vector<ThemeJson>& list) -> Result<void> {
    const bool was_public = std::any_of(list.begin(), list.end(), [&](const ThemeJson& e) {
      return id_of(e) == id && e.value("public", false) == true;
    });
    core::design::remove_json_entry_by_id(list, id);
    ThemeJson kept = ThemeJson::object();
    kept["id"] = id;
    for (auto& [key, value] : theme.items())
      if (key != "id" && key != "public") kept[key] = value;
    if (was_public) kept["public"] = true;
    list.push_back(std::move(kept));
    return {};
  });
}

Result<std::vector<ThemeJson>> custom_themes_adopting(AppState& state, const ThemeJson& local) {
  auto held = lock_meta_key(kCustomThemesKey);
  TRY(stored, load_custom_themes(state));
  if (stored) return std::move(*stored);
  std::vector<ThemeJson> adopted;
  if (local.is_array())
    for (const ThemeJson& entry : local)
      if (auto kept = readopted(entry)) adopted.push_back(std::move(*kept));
  if (!adopted.empty()) TRY_VOID(save_custom_themes(state, adopted));
  return adopted;
}

ThemeJson theme_list_json(const std::vector<ThemeJson>& list) {
  ThemeJson out = ThemeJson::array();
  for (const ThemeJson& entry : list) out.push_back(entry);
  return out;
}

}  // namespace doskel::app
